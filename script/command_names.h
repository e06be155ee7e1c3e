/*
 * Gives compile-time C++ names to the 121 command slot numbers and to the argument positions of
 * most commands that take arguments, with every value written out explicitly. Slot is a scoped
 * enum whose values are the catalogue's slot numbers; slot_number turns one back into the int that
 * catalogue_command and catalogue_slot work with. Each nested namespace under arg holds the
 * positions of one command as constexpr ints, which index CatalogueCommand::args of that command's
 * slot. The file holds no state and needs no call order; it is correct only while its numbers and
 * the catalogue's agree.
 */
#pragma once
// Names for the command slots and their argument positions, written from the
// command catalogue (script/catalogue.cpp). tests/script/command_names_test.cpp
// checks that this file and the catalogue agree name by name and prints the
// text to use after a change to the catalogue.

namespace kv {

// One enumerator per command slot.
enum class Slot : int {
    // Each enumerator's value equals its place in this list, from 0 up to 120 with no gaps, so
    // every value is a slot that catalogue_command accepts. Because each value is explicit,
    // deleting an enumerator leaves a hole and renumbers nothing after it.
    Nop0 = 0,
    LayerSet = 1,
    LayerImageOp = 2,
    LayerDelete = 3,
    LayerQuery = 4,
    ClipboardSet = 5,
    ClipboardGet = 6,
    FileReadFields = 7,
    FileFieldCount = 8,
    Nop9 = 9,
    MessageDialog = 10,
    BlockTest = 11,
    EmoteSet = 12,
    EndProgram = 13,
    SetOptionFlags = 14,
    DecodeOnly15 = 15,
    // Names such as Unused16 and DecodeOnly15 are kept as they stand; only the number ties an
    // enumerator to a catalogue slot, so renaming one changes nothing in kvc.kbn.
    Unused16 = 16,
    Unused17 = 17,
    Unused18 = 18,
    Unused19 = 19,
    FileOperation = 20,
    FileQuery = 21,
    FlashOpen = 22,
    FlashClose = 23,
    FlashQuery = 24,
    // DeclareReal (25), DeclareInt (50) and DeclareText (92) are far apart as slots, but their arg
    // namespaces all put Target at 0 and Value at 1, as Assign (53) does.
    DeclareReal = 25,
    FontSet = 26,
    FontQuery = 27,
    FrameRateSet = 28,
    Unused29 = 29,
    Unused30 = 30,
    Unused31 = 31,
    Unused32 = 32,
    Unused33 = 33,
    Unused34 = 34,
    Unused35 = 35,
    Unused36 = 36,
    Unused37 = 37,
    Unused38 = 38,
    Unused39 = 39,
    Unused40 = 40,
    Unused41 = 41,
    // Jump, Call and the Block slots run 42 to 48 without a break. BlockExit, BlockEnd, FlashClose
    // and RepeatEnd have no namespace under arg, so no argument position is named for them here.
    Jump = 42,
    Call = 43,
    BlockBegin = 44,
    BlockExit = 45,
    BlockBreak = 46,
    BlockRestart = 47,
    BlockEnd = 48,
    SetInputModes = 49,
    DeclareInt = 50,
    Marker = 51,
    LabelExists = 52,
    Assign = 53,
    SaveLoad = 54,
    // RepeatBegin through RepeatEnd take slots 55 to 58; RepeatBegin puts Count at 0 and End at 1,
    // while BlockBegin puts its End at 2, after Condition and Else.
    RepeatBegin = 55,
    RepeatBreak = 56,
    RepeatNext = 57,
    RepeatEnd = 58,
    Unused59 = 59,
    MathFunction = 60,
    ArrayCompute = 61,
    MenuItemSet = 62,
    MenuPopup = 63,
    MenuDelete = 64,
    MenuQuery = 65,
    DecodeOnly66 = 66,
    DecodeOnly67 = 67,
    DecodeOnly68 = 68,
    CursorSet = 69,
    MciPlay = 70,
    MciStop = 71,
    MciQuery = 72,
    VideoPlay = 73,
    VideoStop = 74,
    VideoQuery = 75,
    DecodeOnly76 = 76,
    Nop77 = 77,
    RegistryRead = 78,
    Return = 79,
    Nop80 = 80,
    TextFlush = 81,
    Nop82 = 82,
    Nop83 = 83,
    Nop84 = 84,
    Unused85 = 85,
    SaveWrite = 86,
    SaveDiscard = 87,
    DecodeOnly88 = 88,
    SoundSet = 89,
    SoundDelete = 90,
    SoundQuery = 91,
    DeclareText = 92,
    DisplayReset = 93,
    ScriptInfo = 94,
    TaskSet = 95,
    TaskEnd = 96,
    TaskQuery = 97,
    FileReadLines = 98,
    DecodeOnly99 = 99,
    TrayIcon = 100,
    DecodeOnly101 = 101,
    VarUtility = 102,
    VariableInfo = 103,
    Wait = 104,
    WindowSet = 105,
    WindowHide = 106,
    WindowQuery = 107,
    TextAppend = 108,
    LayerFileOp = 109,
    LayerMisc = 110,
    LayerInfo = 111,
    TextAppendValue = 112,
    Unused113 = 113,
    Unused114 = 114,
    Unused115 = 115,
    SystemFunction = 116,
    Unused117 = 117,
    Unused118 = 118,
    Unused119 = 119,
    // 120 is the highest slot the catalogue functions accept, so a slot added after it needs a
    // larger catalogue as well as a new enumerator here.
    Unused120 = 120,
};

// The declared int underlying type makes the cast exact, and constexpr lets the result be used in
// constant expressions such as case labels; for example slot_number(Slot::Return) is 79.
constexpr int slot_number(Slot slot) { return static_cast<int>(slot); }

// The argument positions of each command that takes arguments, as plain integers
// (the positions of different commands are compared and added to).
namespace arg {
namespace LayerSet {
// Each value here is an index into catalogue_command(slot_number(Slot::LayerSet)).args; for
// example X, which is 4, selects args[4] of slot 1.
constexpr int Path = 0;
constexpr int Number = 1;
constexpr int Visible = 2;
constexpr int Alpha = 3;
constexpr int X = 4;
constexpr int Y = 5;
constexpr int Priority = 6;
constexpr int Saturation = 7;
constexpr int Tone = 8;
constexpr int Width = 9;
constexpr int Height = 10;
// Positions 11 through 23 of LayerSet get no constant here; the next named position after Height
// (10) is TextureLevel at 24.
constexpr int TextureLevel = 24;
constexpr int GpuSprite = 25;
constexpr int CopyFrame = 26;
constexpr int Present = 27;
constexpr int XFine = 28;
constexpr int YFine = 29;
constexpr int ScaleX = 30;
constexpr int ScaleY = 31;
constexpr int RotationZ = 32;
constexpr int RotationY = 33;
constexpr int RotationX = 34;
constexpr int OriginX = 35;
constexpr int OriginY = 36;
constexpr int PlaceX = 37;
constexpr int PlaceY = 38;
constexpr int PlaceZ = 39;
constexpr int GpuSaturation = 40;
constexpr int GpuTone = 41;
constexpr int GpuFlag = 42;
constexpr int SecondLayer = 43;
constexpr int GpuLevel = 44;
constexpr int Smooth = 45;
constexpr int Image = 46;
constexpr int Share = 47;
constexpr int AlphaMask = 48;
// Position 49 is skipped between AlphaMask (48) and MaskProgress (50), and position 55 between
// Blend (54) and User1 (56).
constexpr int MaskProgress = 50;
constexpr int Mask = 51;
constexpr int MaskNumber = 52;
constexpr int MaskSoftness = 53;
constexpr int Blend = 54;
// User1 and User2 sit at 56 and 57 here but at 26 and 27 in LayerQuery, so a LayerSet position
// cannot be reused for a LayerQuery argument of the same name.
constexpr int User1 = 56;
constexpr int User2 = 57;
}  // namespace LayerSet
namespace LayerImageOp {
// The four paths come first and their numbers follow in the same order, so each number is its path
// plus 4: Dest2 at 2 pairs with Dest2Number at 6.
constexpr int Source = 0;
constexpr int Dest1 = 1;
constexpr int Dest2 = 2;
constexpr int Dest3 = 3;
constexpr int SourceNumber = 4;
constexpr int Dest1Number = 5;
constexpr int Dest2Number = 6;
constexpr int Dest3Number = 7;
// Position 8 gets no constant; Level follows Dest3Number (7) at 9.
constexpr int Level = 9;
constexpr int Second = 10;
constexpr int Text = 11;
constexpr int Left = 12;
constexpr int Top = 13;
constexpr int Right = 14;
constexpr int Bottom = 15;
constexpr int Width = 16;
constexpr int Height = 17;
// Each Fine position is the plain one plus 6: Left 12 gives LeftFine 18, and Height 17 gives
// HeightFine 23.
constexpr int LeftFine = 18;
constexpr int TopFine = 19;
constexpr int RightFine = 20;
constexpr int BottomFine = 21;
constexpr int WidthFine = 22;
constexpr int HeightFine = 23;
// The five resize positions are consecutive, 24 to 28, so ResizeNearest plus 4 is ResizeLanczos.
constexpr int ResizeNearest = 24;
constexpr int ResizeBilinear = 25;
constexpr int ResizeBicubic = 26;
constexpr int ResizeSupersample = 27;
constexpr int ResizeLanczos = 28;
constexpr int Rotate = 29;
constexpr int RotateSmooth = 30;
constexpr int Saturation = 31;
constexpr int Tone = 32;
constexpr int Sepia = 33;
constexpr int Paste = 34;
constexpr int PasteBoth = 35;
constexpr int CrossFade = 36;
constexpr int Nothing = 37;
constexpr int DifferenceKey = 38;
constexpr int EqualityKey = 39;
constexpr int Trim = 40;
constexpr int Pad = 41;
constexpr int Brightness = 42;
constexpr int Threshold = 43;
constexpr int FlipVertical = 44;
constexpr int FlipHorizontal = 45;
constexpr int Mosaic = 46;
constexpr int Blur = 47;
constexpr int BlurHorizontal = 48;
constexpr int BlurVertical = 49;
constexpr int BoxBlur = 50;
constexpr int AlphaBlur = 51;
constexpr int AlphaBoxBlur = 52;
constexpr int Shuffle = 53;
constexpr int WaveHorizontal = 54;
constexpr int WaveVertical = 55;
constexpr int Wave = 56;
constexpr int Invert = 57;
constexpr int FillColour = 58;
constexpr int SetAlpha = 59;
constexpr int FillValue = 60;
constexpr int AlphaRamp = 61;
constexpr int Twirl = 62;
constexpr int Font = 63;
constexpr int DrawText = 64;
constexpr int CopyWithProperties = 65;
constexpr int Copy = 66;
constexpr int Exchange = 67;
constexpr int ExchangeAll = 68;
constexpr int GpuPaste = 69;
constexpr int Capture = 70;
}  // namespace LayerImageOp
namespace LayerDelete {
// LayerSet, LayerDelete, LayerQuery, LayerFileOp, LayerMisc and LayerInfo all put Path at 0 and
// Number at 1, so the two positions that address a layer are the same in each of these six
// commands.
constexpr int Path = 0;
constexpr int Number = 1;
}  // namespace LayerDelete
namespace LayerQuery {
constexpr int Path = 0;
constexpr int Number = 1;
constexpr int Exists = 2;
constexpr int Visible = 3;
constexpr int Alpha = 4;
constexpr int X = 5;
constexpr int Y = 6;
constexpr int Priority = 7;
// Position 8 gets no constant; the mask positions start at 9, one place later than the 8 they
// would take if Priority (7) were followed directly.
constexpr int MaskProgress = 9;
constexpr int Mask = 10;
constexpr int MaskSoftness = 11;
constexpr int Blend = 12;
constexpr int Width = 13;
constexpr int Height = 14;
constexpr int ScaleX = 15;
constexpr int ScaleY = 16;
constexpr int PlaceX = 17;
constexpr int PlaceY = 18;
constexpr int PlaceZ = 19;
constexpr int GpuKind = 20;
constexpr int MouseColour = 21;
constexpr int MouseAlpha = 22;
constexpr int MousePixel = 23;
constexpr int ColourAt = 24;
constexpr int AlphaBox = 25;
constexpr int User1 = 26;
constexpr int User2 = 27;
constexpr int FindUser = 28;
constexpr int ChildCount = 29;
constexpr int ChildName = 30;
constexpr int ChildIsSet = 31;
constexpr int Position = 32;
// Result comes after every query position, at 33, and Px and Py follow it at 34 and 35.
constexpr int Result = 33;
constexpr int Px = 34;
constexpr int Py = 35;
}  // namespace LayerQuery
namespace ClipboardSet {
// ClipboardSet and ClipboardGet both put Request at 0; the second position is Text in one and
// Result in the other.
constexpr int Request = 0;
constexpr int Text = 1;
}  // namespace ClipboardSet
namespace ClipboardGet {
constexpr int Request = 0;
constexpr int Result = 1;
}  // namespace ClipboardGet
namespace FileReadFields {
constexpr int File = 0;
constexpr int Array = 1;
}  // namespace FileReadFields
namespace FileFieldCount {
constexpr int File = 0;
// Position 1 gets no constant here, while FileReadFields names its position 1 Array; File is at 0
// in both.
constexpr int Result = 2;
}  // namespace FileFieldCount
namespace MessageDialog {
constexpr int Caption = 0;
constexpr int Text = 1;
// Positions 2 through 8 get no constant; Initial is the next named one at 9, and position 12 is
// skipped again between Result (11) and OkCancel (13).
constexpr int Initial = 9;
constexpr int InputResult = 10;
constexpr int Result = 11;
constexpr int OkCancel = 13;
constexpr int YesNo = 14;
constexpr int YesNoCancel = 15;
constexpr int Input = 16;
constexpr int MaxLength = 17;
constexpr int DefaultButton = 18;
constexpr int Icon = 19;
constexpr int Off = 20;
}  // namespace MessageDialog
namespace BlockTest {
// Condition and Else are at 0 and 1 both here and in BlockBegin, which adds End at 2.
constexpr int Condition = 0;
constexpr int Else = 1;
}  // namespace BlockTest
namespace EmoteSet {
constexpr int Layer = 0;
constexpr int Number = 1;
// Coef k is at 1 + k (Coef3 at 4), and Switch k is at Switch (5) + k, so Switch5 lands at 10.
constexpr int Coef1 = 2;
constexpr int Coef2 = 3;
constexpr int Coef3 = 4;
constexpr int Switch = 5;
constexpr int Switch1 = 6;
constexpr int Switch2 = 7;
constexpr int Switch3 = 8;
constexpr int Switch4 = 9;
constexpr int Switch5 = 10;
constexpr int Trigger = 11;
constexpr int Motion = 12;
constexpr int Start = 13;
constexpr int Time = 14;
constexpr int Names = 15;
constexpr int Values = 16;
constexpr int Count = 17;
}  // namespace EmoteSet
namespace EndProgram {
constexpr int Restart = 0;
}  // namespace EndProgram
namespace SetOptionFlags {
// Slot k is at k + 2: Slot1 at 3 and Slot97 at 99. Positions 0 to 2 get no constant, and the 97
// constants run without a gap.
constexpr int Slot1 = 3;
constexpr int Slot2 = 4;
constexpr int Slot3 = 5;
constexpr int Slot4 = 6;
constexpr int Slot5 = 7;
constexpr int Slot6 = 8;
constexpr int Slot7 = 9;
constexpr int Slot8 = 10;
constexpr int Slot9 = 11;
constexpr int Slot10 = 12;
constexpr int Slot11 = 13;
constexpr int Slot12 = 14;
constexpr int Slot13 = 15;
constexpr int Slot14 = 16;
constexpr int Slot15 = 17;
constexpr int Slot16 = 18;
constexpr int Slot17 = 19;
constexpr int Slot18 = 20;
constexpr int Slot19 = 21;
constexpr int Slot20 = 22;
constexpr int Slot21 = 23;
constexpr int Slot22 = 24;
constexpr int Slot23 = 25;
constexpr int Slot24 = 26;
constexpr int Slot25 = 27;
constexpr int Slot26 = 28;
constexpr int Slot27 = 29;
constexpr int Slot28 = 30;
constexpr int Slot29 = 31;
constexpr int Slot30 = 32;
constexpr int Slot31 = 33;
constexpr int Slot32 = 34;
constexpr int Slot33 = 35;
constexpr int Slot34 = 36;
constexpr int Slot35 = 37;
constexpr int Slot36 = 38;
constexpr int Slot37 = 39;
constexpr int Slot38 = 40;
constexpr int Slot39 = 41;
constexpr int Slot40 = 42;
constexpr int Slot41 = 43;
constexpr int Slot42 = 44;
constexpr int Slot43 = 45;
constexpr int Slot44 = 46;
constexpr int Slot45 = 47;
constexpr int Slot46 = 48;
constexpr int Slot47 = 49;
constexpr int Slot48 = 50;
constexpr int Slot49 = 51;
constexpr int Slot50 = 52;
constexpr int Slot51 = 53;
constexpr int Slot52 = 54;
constexpr int Slot53 = 55;
constexpr int Slot54 = 56;
constexpr int Slot55 = 57;
constexpr int Slot56 = 58;
constexpr int Slot57 = 59;
constexpr int Slot58 = 60;
constexpr int Slot59 = 61;
constexpr int Slot60 = 62;
constexpr int Slot61 = 63;
constexpr int Slot62 = 64;
constexpr int Slot63 = 65;
constexpr int Slot64 = 66;
constexpr int Slot65 = 67;
constexpr int Slot66 = 68;
constexpr int Slot67 = 69;
constexpr int Slot68 = 70;
constexpr int Slot69 = 71;
constexpr int Slot70 = 72;
constexpr int Slot71 = 73;
constexpr int Slot72 = 74;
constexpr int Slot73 = 75;
constexpr int Slot74 = 76;
constexpr int Slot75 = 77;
constexpr int Slot76 = 78;
constexpr int Slot77 = 79;
constexpr int Slot78 = 80;
constexpr int Slot79 = 81;
constexpr int Slot80 = 82;
constexpr int Slot81 = 83;
constexpr int Slot82 = 84;
constexpr int Slot83 = 85;
constexpr int Slot84 = 86;
constexpr int Slot85 = 87;
constexpr int Slot86 = 88;
constexpr int Slot87 = 89;
constexpr int Slot88 = 90;
constexpr int Slot89 = 91;
constexpr int Slot90 = 92;
constexpr int Slot91 = 93;
constexpr int Slot92 = 94;
constexpr int Slot93 = 95;
constexpr int Slot94 = 96;
constexpr int Slot95 = 97;
constexpr int Slot96 = 98;
constexpr int Slot97 = 99;
}  // namespace SetOptionFlags
namespace FileOperation {
constexpr int Path = 0;
constexpr int Dest = 1;
constexpr int Folder = 2;
constexpr int MakeFolder = 3;
constexpr int Copy = 4;
constexpr int Delete = 5;
constexpr int Open = 6;
constexpr int OpenWait = 7;
constexpr int Parameters = 8;
// Quality (9) sits between the open-related positions and the layer pair; Layer and Number here
// are at 10 and 11, not at 0 and 1 as in the layer commands.
constexpr int Quality = 9;
constexpr int Layer = 10;
constexpr int Number = 11;
constexpr int Bmp = 12;
constexpr int Png = 13;
constexpr int Jpeg = 14;
constexpr int Webp = 15;
constexpr int PreloadImage = 16;
constexpr int PreloadSound = 17;
}  // namespace FileOperation
namespace FileQuery {
constexpr int Folder = 0;
constexpr int File = 1;
constexpr int Image = 2;
constexpr int Sound = 3;
constexpr int Exists = 4;
constexpr int Size = 5;
constexpr int Program = 6;
// Result is the last position of FileQuery, after the query selectors at 0 to 6.
constexpr int Result = 7;
}  // namespace FileQuery
namespace FlashOpen {
constexpr int File = 0;
constexpr int Open = 1;
constexpr int X = 2;
constexpr int Y = 3;
constexpr int Width = 4;
constexpr int Height = 5;
// X, Y, Width and Height take 2 to 5 in both FlashOpen and FlashQuery, but Tag differs: 6 here and
// 7 in FlashQuery, where Frame takes 6.
constexpr int Tag = 6;
}  // namespace FlashOpen
namespace FlashQuery {
constexpr int Playing = 0;
constexpr int MovieValue = 1;
constexpr int X = 2;
constexpr int Y = 3;
constexpr int Width = 4;
constexpr int Height = 5;
constexpr int Frame = 6;
constexpr int Tag = 7;
constexpr int TotalFrames = 8;
constexpr int Result = 9;
}  // namespace FlashQuery
namespace DeclareReal {
constexpr int Target = 0;
constexpr int Value = 1;
}  // namespace DeclareReal
namespace FontSet {
// Every FontQuery position from Font to Bold is the FontSet one minus 1, because FontQuery has no
// Slot: FontSet Bold 11 matches FontQuery Bold 10.
constexpr int Slot = 0;
constexpr int Font = 1;
constexpr int Face = 2;
constexpr int Antialias = 3;
constexpr int Colour1 = 4;
constexpr int Colour2 = 5;
constexpr int Gradient = 6;
constexpr int Rotation = 7;
constexpr int Overlay = 8;
constexpr int Size = 9;
constexpr int LineSize = 10;
constexpr int Bold = 11;
}  // namespace FontSet
namespace FontQuery {
constexpr int Font = 0;
constexpr int Face = 1;
constexpr int Antialias = 2;
constexpr int Colour1 = 3;
constexpr int Colour2 = 4;
constexpr int Gradient = 5;
constexpr int Rotation = 6;
constexpr int Overlay = 7;
constexpr int Size = 8;
constexpr int LineSize = 9;
constexpr int Bold = 10;
// Position 16 gets no constant; Text and Result follow GlyphHeight (15) at 17 and 18.
constexpr int FontCount = 11;
constexpr int Zero = 12;
constexpr int NonJapanese = 13;
constexpr int Advance = 14;
constexpr int GlyphHeight = 15;
constexpr int Text = 17;
constexpr int Result = 18;
}  // namespace FontQuery
namespace FrameRateSet {
constexpr int Rate = 0;
constexpr int Skip = 1;
}  // namespace FrameRateSet
namespace Jump {
constexpr int Label = 0;
}  // namespace Jump
namespace Call {
// After Label at 0 the arguments come in three blocks of 16: Int k at k, Real k at 16 + k and Text
// k at 32 + k, so Real3 is 19 and Text1 is 33.
constexpr int Label = 0;
constexpr int Int1 = 1;
constexpr int Int2 = 2;
constexpr int Int3 = 3;
constexpr int Int4 = 4;
constexpr int Int5 = 5;
constexpr int Int6 = 6;
constexpr int Int7 = 7;
constexpr int Int8 = 8;
constexpr int Int9 = 9;
constexpr int Int10 = 10;
constexpr int Int11 = 11;
constexpr int Int12 = 12;
constexpr int Int13 = 13;
constexpr int Int14 = 14;
constexpr int Int15 = 15;
constexpr int Int16 = 16;
constexpr int Real1 = 17;
constexpr int Real2 = 18;
constexpr int Real3 = 19;
constexpr int Real4 = 20;
constexpr int Real5 = 21;
constexpr int Real6 = 22;
constexpr int Real7 = 23;
constexpr int Real8 = 24;
constexpr int Real9 = 25;
constexpr int Real10 = 26;
constexpr int Real11 = 27;
constexpr int Real12 = 28;
constexpr int Real13 = 29;
constexpr int Real14 = 30;
constexpr int Real15 = 31;
constexpr int Real16 = 32;
constexpr int Text1 = 33;
constexpr int Text2 = 34;
constexpr int Text3 = 35;
constexpr int Text4 = 36;
constexpr int Text5 = 37;
constexpr int Text6 = 38;
constexpr int Text7 = 39;
constexpr int Text8 = 40;
constexpr int Text9 = 41;
constexpr int Text10 = 42;
constexpr int Text11 = 43;
constexpr int Text12 = 44;
constexpr int Text13 = 45;
constexpr int Text14 = 46;
constexpr int Text15 = 47;
constexpr int Text16 = 48;
}  // namespace Call
namespace BlockBegin {
constexpr int Condition = 0;
constexpr int Else = 1;
constexpr int End = 2;
}  // namespace BlockBegin
namespace BlockBreak {
// BlockBreak, BlockRestart, RepeatBreak and RepeatNext each have one named position, Levels, at 0.
constexpr int Levels = 0;
}  // namespace BlockBreak
namespace BlockRestart {
constexpr int Levels = 0;
}  // namespace BlockRestart
namespace SetInputModes {
constexpr int Keyboard = 0;
constexpr int Joystick = 1;
constexpr int Mouse = 2;
}  // namespace SetInputModes
namespace DeclareInt {
constexpr int Target = 0;
constexpr int Value = 1;
}  // namespace DeclareInt
namespace LabelExists {
constexpr int Label = 0;
constexpr int Result = 1;
constexpr int Request = 2;
}  // namespace LabelExists
namespace Assign {
constexpr int Target = 0;
constexpr int Value = 1;
}  // namespace Assign
namespace SaveLoad {
// File, Memory, Dno, Variable, Layer and Number take 0 to 5 here and the same positions in
// SaveWrite, which continues with its class positions from 6.
constexpr int File = 0;
constexpr int Memory = 1;
constexpr int Dno = 2;
constexpr int Variable = 3;
constexpr int Layer = 4;
constexpr int Number = 5;
}  // namespace SaveLoad
namespace RepeatBegin {
constexpr int Count = 0;
constexpr int End = 1;
}  // namespace RepeatBegin
namespace RepeatBreak {
constexpr int Levels = 0;
}  // namespace RepeatBreak
namespace RepeatNext {
constexpr int Levels = 0;
}  // namespace RepeatNext
namespace MathFunction {
// Result comes first here, at 0, unlike most commands that end with it; X, Y and Text follow, and
// the function selectors take 4 to 22.
constexpr int Result = 0;
constexpr int X = 1;
constexpr int Y = 2;
constexpr int Text = 3;
constexpr int Sin = 4;
constexpr int Asin = 5;
constexpr int Sinh = 6;
constexpr int Cos = 7;
constexpr int Acos = 8;
constexpr int Cosh = 9;
constexpr int Tan = 10;
constexpr int Atan = 11;
constexpr int Atan2 = 12;
constexpr int Tanh = 13;
constexpr int Value = 14;
constexpr int Abs = 15;
constexpr int Exp = 16;
constexpr int Ln = 17;
constexpr int Log10 = 18;
constexpr int Pow = 19;
constexpr int Random = 20;
constexpr int Crc32 = 21;
constexpr int Calculate = 22;
}  // namespace MathFunction
namespace ArrayCompute {
constexpr int Source = 0;
constexpr int Dest = 1;
}  // namespace ArrayCompute
namespace MenuItemSet {
constexpr int Path = 0;
constexpr int Caption = 1;
constexpr int Priority = 2;
constexpr int Visible = 3;
constexpr int Enabled = 4;
constexpr int Checked = 5;
constexpr int Command = 6;
}  // namespace MenuItemSet
namespace MenuPopup {
constexpr int Path = 0;
constexpr int Show = 1;
}  // namespace MenuPopup
namespace MenuDelete {
constexpr int Path = 0;
}  // namespace MenuDelete
namespace MenuQuery {
// Path and Caption are one place later than in MenuItemSet, and Priority through Command two
// places later because Exists takes 3: MenuItemSet Command 6 matches MenuQuery Command 8.
constexpr int Result = 0;
constexpr int Path = 1;
constexpr int Caption = 2;
constexpr int Exists = 3;
constexpr int Priority = 4;
constexpr int Visible = 5;
constexpr int Enabled = 6;
constexpr int Checked = 7;
constexpr int Command = 8;
}  // namespace MenuQuery
namespace CursorSet {
constexpr int Mode = 0;
constexpr int HideDelay = 1;
constexpr int ShowOnMove = 2;
constexpr int ShowOnButton = 3;
constexpr int ShowOnWheel = 4;
constexpr int X = 5;
constexpr int Y = 6;
constexpr int Shape = 7;
constexpr int HotX = 8;
constexpr int HotY = 9;
constexpr int Layer = 10;
}  // namespace CursorSet
namespace MciPlay {
constexpr int File = 0;
constexpr int Play = 1;
constexpr int X = 2;
constexpr int Y = 3;
constexpr int Width = 4;
constexpr int Height = 5;
// X through Volume take 2 to 6 here and 1 to 5 in MciQuery, so each MciQuery position is the
// MciPlay one minus 1.
constexpr int Volume = 6;
}  // namespace MciPlay
namespace MciQuery {
constexpr int Playing = 0;
constexpr int X = 1;
constexpr int Y = 2;
constexpr int Width = 3;
constexpr int Height = 4;
constexpr int Volume = 5;
constexpr int MpegType = 6;
constexpr int Result = 7;
}  // namespace MciQuery
namespace VideoPlay {
constexpr int Layer = 0;
constexpr int Number = 1;
constexpr int File = 2;
// Position 3 gets no constant; Width and Height follow File (2) at 4 and 5.
constexpr int Width = 4;
constexpr int Height = 5;
}  // namespace VideoPlay
namespace VideoQuery {
constexpr int Playing = 0;
constexpr int Sample = 1;
constexpr int Height = 2;
constexpr int Volume = 3;
constexpr int MpegType = 4;
// Volume, MpegType and Result are two places earlier here than in MciQuery (5, 6, 7), since
// VideoQuery has only Sample and Height before them.
constexpr int Result = 5;
}  // namespace VideoQuery
namespace RegistryRead {
constexpr int Key = 0;
constexpr int Name = 1;
constexpr int Result = 2;
}  // namespace RegistryRead
namespace Return {
// The same three blocks of 16 as in Call, one place earlier because Return has no Label: Call
// Text5 is 37 and Return Text5 is 36.
constexpr int Int1 = 0;
constexpr int Int2 = 1;
constexpr int Int3 = 2;
constexpr int Int4 = 3;
constexpr int Int5 = 4;
constexpr int Int6 = 5;
constexpr int Int7 = 6;
constexpr int Int8 = 7;
constexpr int Int9 = 8;
constexpr int Int10 = 9;
constexpr int Int11 = 10;
constexpr int Int12 = 11;
constexpr int Int13 = 12;
constexpr int Int14 = 13;
constexpr int Int15 = 14;
constexpr int Int16 = 15;
constexpr int Real1 = 16;
constexpr int Real2 = 17;
constexpr int Real3 = 18;
constexpr int Real4 = 19;
constexpr int Real5 = 20;
constexpr int Real6 = 21;
constexpr int Real7 = 22;
constexpr int Real8 = 23;
constexpr int Real9 = 24;
constexpr int Real10 = 25;
constexpr int Real11 = 26;
constexpr int Real12 = 27;
constexpr int Real13 = 28;
constexpr int Real14 = 29;
constexpr int Real15 = 30;
constexpr int Real16 = 31;
constexpr int Text1 = 32;
constexpr int Text2 = 33;
constexpr int Text3 = 34;
constexpr int Text4 = 35;
constexpr int Text5 = 36;
constexpr int Text6 = 37;
constexpr int Text7 = 38;
constexpr int Text8 = 39;
constexpr int Text9 = 40;
constexpr int Text10 = 41;
constexpr int Text11 = 42;
constexpr int Text12 = 43;
constexpr int Text13 = 44;
constexpr int Text14 = 45;
constexpr int Text15 = 46;
constexpr int Text16 = 47;
}  // namespace Return
namespace SaveWrite {
constexpr int File = 0;
constexpr int Memory = 1;
constexpr int Dno = 2;
constexpr int Variable = 3;
constexpr int Layer = 4;
constexpr int Number = 5;
// The class positions come in blocks of four: IntClass k at 5 + k, RealClass k at 9 + k and
// TextClass k at 13 + k, so TextClass4 is 17.
constexpr int IntClass1 = 6;
constexpr int IntClass2 = 7;
constexpr int IntClass3 = 8;
constexpr int IntClass4 = 9;
constexpr int RealClass1 = 10;
constexpr int RealClass2 = 11;
constexpr int RealClass3 = 12;
constexpr int RealClass4 = 13;
constexpr int TextClass1 = 14;
constexpr int TextClass2 = 15;
constexpr int TextClass3 = 16;
constexpr int TextClass4 = 17;
}  // namespace SaveWrite
namespace SoundSet {
constexpr int Path = 0;
constexpr int On = 1;
constexpr int File = 2;
constexpr int Play = 3;
constexpr int Pause = 4;
constexpr int Fade = 5;
constexpr int Start = 6;
constexpr int LoopStart = 7;
constexpr int LoopEnd = 8;
constexpr int PlayCount = 9;
constexpr int Volume = 10;
constexpr int Pan = 11;
constexpr int Frequency = 12;
// Noop is the last named SoundSet position at 13; SoundQuery names the shared properties at other
// positions, for example Start is 6 here and 10 there.
constexpr int Noop = 13;
}  // namespace SoundSet
namespace SoundDelete {
constexpr int Path = 0;
}  // namespace SoundDelete
namespace SoundQuery {
constexpr int Path = 0;
constexpr int Loaded = 1;
constexpr int On = 2;
constexpr int Playing = 3;
constexpr int Paused = 4;
constexpr int Volume = 5;
constexpr int Pan = 6;
constexpr int Frequency = 7;
constexpr int File = 8;
constexpr int Kind = 9;
constexpr int Start = 10;
constexpr int LoopStart = 11;
constexpr int LoopEnd = 12;
constexpr int PlayCount = 13;
constexpr int PlaysDone = 14;
constexpr int Position = 15;
constexpr int Length = 16;
constexpr int Channels = 17;
constexpr int Bits = 18;
constexpr int SampleRate = 19;
constexpr int LevelLeft = 20;
constexpr int LevelRight = 21;
constexpr int DecodeStatus = 22;
constexpr int Result = 23;
}  // namespace SoundQuery
namespace DeclareText {
constexpr int Target = 0;
constexpr int Value = 1;
}  // namespace DeclareText
namespace DisplayReset {
constexpr int BlockScreensaver = 0;
constexpr int RunInactive = 1;
constexpr int Width = 2;
constexpr int Height = 3;
// Timer k is at 3 + k, so the four timers take 4 to 7 after the two flags and the size pair.
constexpr int Timer1 = 4;
constexpr int Timer2 = 5;
constexpr int Timer3 = 6;
constexpr int Timer4 = 7;
}  // namespace DisplayReset
namespace ScriptInfo {
constexpr int FileName = 0;
constexpr int Count = 1;
constexpr int Value = 2;
constexpr int Emote = 3;
constexpr int Script = 4;
constexpr int Result = 5;
}  // namespace ScriptInfo
namespace TaskSet {
constexpr int Name = 0;
constexpr int EnableA = 1;
constexpr int EnableB = 2;
constexpr int Priority = 3;
// Int k is at 3 + k and Real k at 13 + k, so Real10 is 23. Positions 24 to 33 and 36 get no
// constant before and between Label, State and RunNow.
constexpr int Int1 = 4;
constexpr int Int2 = 5;
constexpr int Int3 = 6;
constexpr int Int4 = 7;
constexpr int Int5 = 8;
constexpr int Int6 = 9;
constexpr int Int7 = 10;
constexpr int Int8 = 11;
constexpr int Int9 = 12;
constexpr int Int10 = 13;
constexpr int Real1 = 14;
constexpr int Real2 = 15;
constexpr int Real3 = 16;
constexpr int Real4 = 17;
constexpr int Real5 = 18;
constexpr int Real6 = 19;
constexpr int Real7 = 20;
constexpr int Real8 = 21;
constexpr int Real9 = 22;
constexpr int Real10 = 23;
constexpr int Label = 34;
constexpr int State = 35;
constexpr int RunNow = 37;
}  // namespace TaskSet
namespace TaskEnd {
constexpr int Name = 0;
}  // namespace TaskEnd
namespace TaskQuery {
constexpr int Name = 0;
constexpr int Result = 1;
constexpr int Exists = 2;
// EnableA, EnableB and Priority are two places later than in TaskSet (1 to 3), since Result and
// Exists take 1 and 2 here; positions 14 and 15 get no constant.
constexpr int EnableA = 3;
constexpr int EnableB = 4;
constexpr int Priority = 5;
constexpr int File = 6;
constexpr int Script = 7;
constexpr int Line = 8;
constexpr int OuterFile = 9;
constexpr int OuterScript = 10;
constexpr int OuterLine = 11;
constexpr int TextWord1 = 12;
constexpr int TextWord2 = 13;
constexpr int BlockDepth = 16;
constexpr int CallDepth = 17;
constexpr int RepeatDepth = 18;
constexpr int State = 19;
}  // namespace TaskQuery
namespace FileReadLines {
constexpr int File = 0;
constexpr int Array = 1;
constexpr int ResetText = 2;
}  // namespace FileReadLines
namespace TrayIcon {
constexpr int Show = 0;
constexpr int Tooltip = 1;
constexpr int Layer = 2;
constexpr int Menu = 3;
}  // namespace TrayIcon
namespace VarUtility {
constexpr int Source = 0;
constexpr int Dest = 1;
constexpr int Remove = 2;
constexpr int Substring = 3;
constexpr int Start = 4;
constexpr int Count = 5;
constexpr int Convert = 6;
constexpr int Upper = 7;
constexpr int UpperMb = 8;
constexpr int Lower = 9;
constexpr int LowerMb = 10;
constexpr int FullWidth = 11;
constexpr int HalfWidth = 12;
constexpr int Resize = 13;
constexpr int Insert = 14;
constexpr int Delete = 15;
constexpr int Reset = 16;
// The twelve class positions keep SaveWrite's order and are each 11 places later: SaveWrite
// IntClass1 at 6 matches IntClass1 here at 17, and TextClass4 at 17 matches 28.
constexpr int IntClass1 = 17;
constexpr int IntClass2 = 18;
constexpr int IntClass3 = 19;
constexpr int IntClass4 = 20;
constexpr int RealClass1 = 21;
constexpr int RealClass2 = 22;
constexpr int RealClass3 = 23;
constexpr int RealClass4 = 24;
constexpr int TextClass1 = 25;
constexpr int TextClass2 = 26;
constexpr int TextClass3 = 27;
constexpr int TextClass4 = 28;
}  // namespace VarUtility
namespace VariableInfo {
constexpr int Source = 0;
constexpr int Dest = 1;
constexpr int Type = 2;
constexpr int CharWidth = 3;
constexpr int Dimensions = 4;
// Size k is at 4 + k, so the eight sizes take 5 to 12, one per dimension.
constexpr int Size1 = 5;
constexpr int Size2 = 6;
constexpr int Size3 = 7;
constexpr int Size4 = 8;
constexpr int Size5 = 9;
constexpr int Size6 = 10;
constexpr int Size7 = 11;
constexpr int Size8 = 12;
constexpr int Length = 13;
constexpr int Find = 14;
constexpr int Smallest = 15;
constexpr int CharCode = 16;
constexpr int IntValue = 17;
constexpr int RealValue = 18;
constexpr int TextValue = 19;
constexpr int From = 20;
constexpr int To = 21;
}  // namespace VariableInfo
namespace Wait {
constexpr int Frames = 0;
constexpr int Ms = 1;
}  // namespace Wait
namespace WindowSet {
constexpr int Window = 0;
constexpr int Title = 1;
constexpr int Opacity = 2;
constexpr int Visible = 3;
constexpr int X = 4;
constexpr int Y = 5;
constexpr int ZOrder = 6;
constexpr int Width = 7;
constexpr int Height = 8;
constexpr int ScreenWidth = 9;
constexpr int ScreenHeight = 10;
constexpr int Foreground = 11;
constexpr int MaximizeBox = 12;
constexpr int ScreenMode = 13;
constexpr int Minimize = 14;
constexpr int ToggleMaximize = 15;
constexpr int MaximizeAllowed = 16;
constexpr int MinimizeAllowed = 17;
constexpr int CloseMode = 18;
constexpr int Flash = 19;
constexpr int FlashInterval = 20;
constexpr int Layer = 21;
constexpr int Menu = 22;
constexpr int Shape = 23;
constexpr int DragHandle = 24;
constexpr int Resizable = 25;
}  // namespace WindowSet
namespace WindowHide {
constexpr int Window = 0;
}  // namespace WindowHide
namespace WindowQuery {
constexpr int Window = 0;
constexpr int Result = 1;
constexpr int Open = 2;
constexpr int Opacity = 3;
constexpr int Visible = 4;
constexpr int Active = 5;
constexpr int Title = 6;
constexpr int X = 7;
constexpr int Y = 8;
// Position 9 gets no constant; Width follows Y (8) at 10.
constexpr int Width = 10;
constexpr int Height = 11;
constexpr int ClientWidth = 12;
constexpr int ClientHeight = 13;
constexpr int Monitor = 14;
constexpr int FullScreen = 15;
constexpr int Maximized = 16;
constexpr int Minimized = 17;
}  // namespace WindowQuery
namespace TextAppend {
constexpr int Text = 0;
}  // namespace TextAppend
namespace LayerFileOp {
constexpr int Path = 0;
constexpr int Number = 1;
constexpr int File = 2;
constexpr int Cell = 3;
}  // namespace LayerFileOp
namespace LayerMisc {
constexpr int Path = 0;
constexpr int Number = 1;
}  // namespace LayerMisc
namespace LayerInfo {
constexpr int Path = 0;
constexpr int Number = 1;
constexpr int Result = 2;
constexpr int Count = 3;
constexpr int Value1 = 4;
constexpr int Value2 = 5;
constexpr int Value3 = 6;
}  // namespace LayerInfo
namespace TextAppendValue {
// Value is at 0. Each command here with one named position (TextAppend, Jump, TaskEnd, WindowHide,
// MenuDelete, SoundDelete, EndProgram) puts it at 0.
constexpr int Value = 0;
}  // namespace TextAppendValue
namespace SystemFunction {
constexpr int Function = 0;
constexpr int Result = 1;
// Num k is at 1 + k, for 2 to 5; positions 6 to 21 get no constant, and Text1 and Text2 take 22
// and 23.
constexpr int Num1 = 2;
constexpr int Num2 = 3;
constexpr int Num3 = 4;
constexpr int Num4 = 5;
constexpr int Text1 = 22;
constexpr int Text2 = 23;
}  // namespace SystemFunction
}  // namespace arg

}  // namespace kv
