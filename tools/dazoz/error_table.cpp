// The texts of the error codes the engine reports (other than the codes whose
// texts are built into the engine; the frame limit's is here too, since the engine's
// own is only a fallback), in Japanese and English, with the placeholders of the
// arguments each code is reported with.
#include <array>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "tools/dazoz/compiler.h"

namespace kv::dazoz {

namespace {

// One reported code paired with its two texts, both held as UTF-8 literals. The two texts of an
// entry carry the same placeholders in the same order, because one set of arguments fills either
// language. For example, 100310 has %s %d %d %s %d %d in both the Japanese and the English.
struct Entry {
    // The number the engine reports. It is copied unchanged into kbn::ErrorEntry, so it must stay
    // equal to the code the engine raises for the matching condition.
    int code;
    // The Japanese text. error_table picks it for every language value other than English, so any
    // further language would receive this text.
    const char* ja;
    // The English text, chosen only when the language is exactly English.
    const char* en;
};

// The entries are listed in rising code order under group headings. Nothing here searches the list
// by code; error_table copies it front to back, so this order is the order of the returned vector.
// Adding a code means adding one entry with both texts, and no other table needs to change.
constexpr Entry kErrors[] = {
    // Images and layers
    {100030, "[%s]は対応していない画像形式です。", "[%s] is an image format the engine cannot read."},
    {100070, "BMPファイルではありません。[%s]", "Not a BMP file. [%s]"},
    {100080, "BMPファイルの画素データの位置が不正です。[%s]", "The pixel data offset of the BMP file is invalid. [%s]"},
    {100090, "圧縮されたBMPファイルには対応していません。[%s]", "Compressed BMP files are not supported. [%s]"},
    {100091, "画像サイズが大きすぎます。[%s]", "The image is too large. [%s]"},
    {100092, "上下反転形式のBMPファイルには対応していません。[%s]", "Top-down BMP files are not supported. [%s]"},
    {100093, "BMPファイルの幅または高さが0以下です。[%s]\n%s", "The BMP file has no pixels: its width or height is 0 or negative. [%s]\n%s"},
    {100200, "PNGファイルを読み込めませんでした。[%s]", "The PNG file could not be read. [%s]"},
    {100210, "JPEGファイルを展開できませんでした。[%s]", "The JPEG file could not be decoded. [%s]"},
    {100215, "GIFファイルを展開できませんでした。[%s]", "The GIF file could not be decoded. [%s]"},
    {100216, "WebPファイルを展開できませんでした。[%s]\n%s", "The WebP file could not be decoded. [%s]\n%s"},
    {100217, "KCGファイルが壊れています。[%s]\n%s", "The .kcg file is damaged. [%s]\n%s"},
    {100218, "セルストリップファイルが壊れています。[%s]\n%s", "The cell-strip file is damaged. [%s]\n%s"},
    {100219, "動画ファイルを再生できません。[%s]\n%s", "The video file cannot be played. [%s]\n%s"},
    {100220, "PSDファイルには対応していません。[%s]", "PSD files are not supported. [%s]"},
    {100230, "[%s]というセットが存在しません。", "There is no set named [%s]."},
    {100231, "[%s]の子の数が上限の4096に達しました。", "[%s] already holds 4096 children."},
    {100240, "新しいノードを作るには優先順位の指定が必要です。[%s]", "Creating a new node needs a priority. [%s]"},
    {100242, "パス名に空白を含めることはできません。[%s]", "A path component cannot contain a space. [%s]"},
    {100243, "画像を指定するときは幅と高さを両方、1 以上で指定してください。[%s] (%d x %d)",
     "Give both width and height, each at least 1, together with an image. [%s] (%d x %d)"},
    {100260, "新しいメニューを作るには表示名の指定が必要です。[%s]", "Creating a new menu node needs a caption. [%s]"},
    {100310, "ルールレイヤーのサイズが一致しません。\n%s (%d x %d)\n%s (%d x %d)",
     "The rule layer does not have the layer's size.\n%s (%d x %d)\n%s (%d x %d)"},
    // Argument checks
    {101000, "%s の引数 %s の値 %d は範囲 %d～%d の外です。", "%s: argument %s, the value %d is outside %d to %d."},
    {101010, "%s の引数 %s の値 %d は %d 以上でなければなりません。", "%s: argument %s, the value %d must be at least %d."},
    {101020, "%s の引数 %s の値 %d は -1～16777215 の範囲外です。", "%s: argument %s, the value %d is outside -1 to 16777215."},
    {101030, "%s の引数 %s の値 %d は 0～16777215 の範囲外です。", "%s: argument %s, the value %d is outside 0 to 16777215."},
    {101100, "配列の要素数が上限の %d を超えました。", "The array has more than %d elements."},
    {101110, "配列の要素数が0以下です。", "The array has no elements."},
    {101140, "変数の型が違います。", "The variable has the wrong type for this value."},
    {101150, "システム変数 %d には代入できません。", "System value %d cannot be assigned."},
    {101190, "配列の次元数 %d が上限の %d を超えています。", "%d dimensions are more than the limit of %d."},
    {101210, "%s の引数 %s の値 %d は %d 以下でなければなりません。", "%s: argument %s, the value %d must be at most %d."},
    {101220, "%s の引数 %s の値 %d は0以上でなければなりません。", "%s: argument %s, the value %d must not be negative."},
    {101230, "レイヤー[%s]が存在しません。", "The layer [%s] does not exist."},
    {101240, "フォント番号 %d は登録数 %d を超えています。", "Font number %d is above the font count %d."},
    {101250, "[%s]が見つかりません。", "[%s] was not found."},
    {101280, "セットには画像を指定できません。", "A set cannot take an image."},
    {101281, "この処理では矩形やサイズを指定できません。", "This operation takes no rectangle or size."},
    {101282, "回転処理では矩形を指定できません。", "Rotation takes no rectangle."},
    {101283, "モザイク処理では矩形を指定できません。", "Mosaic takes no rectangle."},
    {101284, "セルシャッフル処理では矩形を指定できません。", "Cell shuffle takes no rectangle."},
    {101291, "コピー先にセットは指定できません。", "A destination cannot be a set."},
    {101292, "%s: グループにはファイルを指定できません。", "%s: a group cannot take a file."},
    {101293, "%s: [%s]はグループです。", "%s: [%s] is a group."},
    {101295, "座標は x と y の両方を指定してください。", "Give both coordinates."},
    {101296, "コピー先が指定されていません。", "No destination is given."},
    {101297, "交換先が指定されていません。", "No exchange destination is given."},
    {101298, "貼り付け先が指定されていません。", "No paste destination is given."},
    {101300, "%s: %s は %s の中でしか使えません。", "%s: %s can only be used inside %s."},
    {101310, "ウィンドウ0にはこの設定は使えません。", "This setting is not available for window 0."},
    {101320, "サブウィンドウを開くにはサイズの指定が必要です。", "Opening a sub-window needs its size."},
    {101330, "ウィンドウ0は隠せません。", "Window 0 cannot be hidden."},
    {101400, "%s: タスク[%s]が存在しません。", "%s: the task [%s] does not exist."},
    {101420, "%s: SYSTEMタスクは終了できません。", "%s: the SYSTEM task cannot be ended."},
    {101450, "空の文字列です。", "The text is empty."},
    {101510, "動画ファイルが指定されていません。", "No movie file is given."},
    {101520, "動画を再生できませんでした。", "The movie could not be played."},
    {101600, "%s の入れ子が上限の %d に達しました。", "%s is nested more than %d deep."},
    // Text, fonts and save data
    {102000, "テキストバッファがいっぱいです。", "The text buffer is full."},
    {102030, "追加する値が長すぎます。", "The appended value is too long."},
    {102040, "フォントを作成できませんでした。", "The font could not be created."},
    {102100, "セーブファイル[%s]を開けませんでした。", "The save file [%s] could not be opened."},
    {102110, "セーブデータが存在しません。", "The save data does not exist."},
    {102120, "セーブデータの型が違います。[%s]", "The save data has another type. [%s]"},
    {102130, "%s: スクリプト[%s]が見つかりません。", "%s: the script [%s] was not found."},
    {102140, "ファイル[%s]を作成できませんでした。(%d: %s)", "The file [%s] could not be created. (%d: %s)"},
    {102150, "セーブファイル名に \\ は使えません。", "A save file name cannot contain \\."},
    {102160, "セーブファイル名が長すぎます。", "The save file name is too long."},
    {102170, "セーブデータ %d は既に保存待ちです。", "Save data %d is already pending."},
    // Compiled files and variables
    {105000, "コンパイル済みスクリプトのバージョンが違います。", "The compiled scripts have another format version."},
    {105010, "コンパイル済みファイル[%s]が壊れています。", "The compiled file [%s] is damaged."},
    {105020, "ラベル[%s]がありません。", "The label [%s] is missing."},
    {105030, "スクリプト[%s]の最後を越えて実行しました。", "The script [%s] ran past its last instruction."},
    {105090, "スクリプトが 1 フレームの制限時間 (%d ミリ秒) を超えて、ウェイトなしで実行され続けました。\nウェイトのないループがないか確認してください。",
     "The scripts of one frame ran longer than the limit (%d ms) without a wait.\nLook for a loop without a wait."},
    {105210, "画面モードを変更できませんでした。", "The screen mode could not be changed."},
    {107010, "変数 %d の %d 番目の添字 %d が範囲外です。(大きさ %d)",
     "Variable %d: index %d is %d, outside its size %d."},
    {107020, "配列の添字の数が違います。", "An array access has the wrong number of indices."},
    {108010, "変数が定義されていません。", "The variable is not defined."},
    {108030, "セーブファイルの形式が違います。", "The save file has another format."},
    {108040, "セーブファイルのバージョンが違います。", "The save file has another version."},
    {108050, "変数のセーブデータではありません。", "The save data is not variable data."},
    {108070, "セーブデータが大きすぎます。", "The save data is too large."},
    {108080, "セーブデータと変数の次元数が違います。", "The save data and the variable have different dimensions."},
    {108090, "セーブデータと変数の配列サイズが違います。", "The save data and the variable have different sizes."},
    {108100, "レイヤーのセーブデータではありません。", "The save data is not layer data."},
    {108110, "レイヤーのセーブデータが壊れています。", "The layer save data is damaged."},
    {108120, "REPEAT_END に対応する REPEAT_BEGIN がありません。", "REPEAT_END without an open REPEAT_BEGIN."},
    {108130, "セーブデータが壊れています。[%s]\n%s", "The save data is damaged. [%s]\n%s"},
    {108140, "メモリセーブ番号 %d は範囲外です。(0～499)", "The memory-save number %d is out of range (0 to 499)."},
    {108150, "読み込むセーブファイルもメモリセーブも指定されていません。", "The load names neither a save file nor a memory save."},
    {108180, "ラベル[%s]が見つかりません。", "The label [%s] was not found."},
    {108200, "同じ種類の型どうしは変換できません。", "A conversion needs a number and a text."},
    {108210, "数値に変換できない文字列です。", "The text is not a number."},
    {108220, "文字列変数ではありません。", "The variable is not a text variable."},
    {108230, "参照先の変数の型が違います。", "The referenced variable has another type."},
    // Operations this build does not carry out yet, and a text operation without its text
    {109010, "%s の引数 %d の処理は、このビルドではまだ実行できません。", "%s: the operation of argument %d is not carried out by this build yet."},
    {109020, "%s で文字を描くには text 引数が必要です。(引数 %d)", "%s: drawing text needs the text argument (argument %d)."},
    // Sound and expressions
    {110010, "サウンドを初期化できませんでした。", "The sound output could not be set up."},
    {110200, "サウンドの要求が多すぎます。", "Too many sound requests are waiting."},
    {120010, "開始位置が文字列の外です。", "The start lies outside the text."},
    {120020, "文字数が文字列の終わりを越えています。", "The count runs past the end of the text."},
    {120110, "削除の開始位置が文字列の外です。", "The start of the removal lies outside the text."},
    {120120, "削除する文字数が文字列の終わりを越えています。", "The removal runs past the end of the text."},
    {160010, "数値が必要な所に文字列があります。", "A text was found where a number is needed."},
    {160020, "式が複雑すぎます。", "The expression is too complex."},
    {160030, "式が壊れています。", "The expression is malformed."},
    // Internal errors
    {900000, "[内部エラー]\n\nデータの形式が違います。", "[Internal error]\n\nThe data has an unexpected format."},
    {900030, "[内部エラー]\n\n式に不明な演算子があります。", "[Internal error]\n\nThe expression has an unknown operator."},
    {900050, "命令 %s (番号 %d) はこのビルドのエンジンでは使えません。",
     "The command %s (slot %d) is not available in this build of the engine."},
    {900070, "[内部エラー]\n\n変数番号が範囲外です。", "[Internal error]\n\nA variable id is out of range."},
    {901000, "ウィンドウタイトルが長すぎます。", "The window title is too long."},
    {901020, "設定値が範囲外です。", "A configuration value is out of range."},
    {901030, "[内部エラー]\n\nスクリプト番号が範囲外です。", "[Internal error]\n\nA script number is out of range."},
};

// Texts looked up by position rather than by code. Index i gives a Japanese text at [0] and an
// English one at [1], and library_error_texts keeps each text at the same index. Several positions
// carry the same generic text. The count 37 is written both in this type and in the return type of
// library_error_texts, so the two must change together. If fewer pairs were listed than the
// declared count, the missing slots would hold null pointers.
constexpr std::array<std::array<const char*, 2>, 37> kLibraryErrors = {{
    {"エラーはありません", "No error"},
    {"操作が許可されていません", "Operation not permitted"},
    {"ファイルまたはディレクトリがありません", "No such file or directory"},
    {"プロセスがありません", "No such process"},
    {"関数呼び出しが割り込まれました", "Interrupted function call"},
    {"入出力エラーです", "Input/output error"},
    {"デバイスまたはアドレスがありません", "No such device or address"},
    {"引数リストが長すぎます", "Arg list too long"},
    {"実行形式のエラーです", "Exec format error"},
    {"ファイル記述子が不正です", "Bad file descriptor"},
    {"子プロセスがありません", "No child processes"},
    {"リソースが一時的に利用できません", "Resource temporarily unavailable"},
    {"メモリが足りません", "Not enough space"},
    {"アクセスが拒否されました", "Permission denied"},
    {"アドレスが不正です", "Bad address"},
    {"不明なエラーです", "Unknown error"},
    {"リソースが使用中です", "Resource device"},
    {"ファイルが存在します", "File exists"},
    {"不正なリンクです", "Improper link"},
    {"デバイスがありません", "No such device"},
    {"ディレクトリではありません", "Not a directory"},
    {"ディレクトリです", "Is a directory"},
    {"引数が不正です", "Invalid argument"},
    {"システムで開いているファイルが多すぎます", "Too many open files in system"},
    {"開いているファイルが多すぎます", "Too many open files"},
    {"不適切な入出力制御操作です", "Inappropriate I/O control operation"},
    {"不明なエラーです", "Unknown error"},
    {"ファイルが大きすぎます", "File too large"},
    {"デバイスに空き領域がありません", "No space left on device"},
    {"シークが不正です", "Invalid seek"},
    {"読み取り専用のファイルシステムです", "Read-only file system"},
    {"リンクが多すぎます", "Too many links"},
    {"パイプが壊れています", "Broken pipe"},
    {"定義域エラーです", "Domain error"},
    {"結果が大きすぎます", "Result too large"},
    {"不明なエラーです", "Unknown error"},
    {"リソースのデッドロックを回避しました", "Resource deadlock avoided"},
}};

}  // namespace

// Builds one kbn::ErrorEntry per kErrors element, in the table's order, with one language's text
// converted from UTF-8 by sjis::from_utf8. Any language value other than English selects the
// Japanese column. Each call converts afresh and returns its own vector.
std::vector<kbn::ErrorEntry> error_table(Language language) {
    std::vector<kbn::ErrorEntry> out;
    for (const Entry& e : kErrors) {
        // The code is copied as it stands and only the text passes through the conversion, so a
        // placeholder such as %s or %d reaches the output unchanged.
        out.push_back({e.code, sjis::from_utf8(language == Language::English ? e.en : e.ja)});
    }
    return out;
}

// Fills output slot i from kLibraryErrors[i] in the chosen language, converting with
// sjis::from_utf8 just as error_table does. The loop bound is the output's size, which matches the
// source table because both are declared with 37 elements.
std::array<std::string, 37> library_error_texts(Language language) {
    std::array<std::string, 37> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = sjis::from_utf8(kLibraryErrors[i][language == Language::English ? 1 : 0]);
    }
    return out;
}

}  // namespace kv::dazoz
