#pragma once
// Names for the command slots and their argument positions, written from the
// command catalogue (script/catalogue.cpp). tests/script/command_names_test.cpp
// checks that this file and the catalogue agree name by name and prints the
// text to use after a change to the catalogue.

namespace kv {

// One enumerator per command slot.
enum class Slot : int {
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
    Unused16 = 16,
    Unused17 = 17,
    Unused18 = 18,
    Unused19 = 19,
    FileOperation = 20,
    FileQuery = 21,
    FlashOpen = 22,
    FlashClose = 23,
    FlashQuery = 24,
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
    Unused120 = 120,
};

constexpr int slot_number(Slot slot) { return static_cast<int>(slot); }

// The argument positions of each command that takes arguments.
namespace arg {
namespace LayerSet {
enum : int {
    Path = 0,
    Number = 1,
    Visible = 2,
    Alpha = 3,
    X = 4,
    Y = 5,
    Priority = 6,
    Saturation = 7,
    Tone = 8,
    Width = 9,
    Height = 10,
    TextureLevel = 24,
    GpuSprite = 25,
    CopyFrame = 26,
    Present = 27,
    XFine = 28,
    YFine = 29,
    ScaleX = 30,
    ScaleY = 31,
    RotationZ = 32,
    RotationY = 33,
    RotationX = 34,
    OriginX = 35,
    OriginY = 36,
    PlaceX = 37,
    PlaceY = 38,
    PlaceZ = 39,
    GpuSaturation = 40,
    GpuTone = 41,
    GpuFlag = 42,
    SecondLayer = 43,
    GpuLevel = 44,
    Smooth = 45,
    Image = 46,
    Share = 47,
    AlphaMask = 48,
    MaskProgress = 50,
    Mask = 51,
    MaskNumber = 52,
    MaskSoftness = 53,
    Blend = 54,
    User1 = 56,
    User2 = 57,
};
}  // namespace LayerSet
namespace LayerImageOp {
enum : int {
    Source = 0,
    Dest1 = 1,
    Dest2 = 2,
    Dest3 = 3,
    SourceNumber = 4,
    Dest1Number = 5,
    Dest2Number = 6,
    Dest3Number = 7,
    Level = 9,
    Second = 10,
    Text = 11,
    Left = 12,
    Top = 13,
    Right = 14,
    Bottom = 15,
    Width = 16,
    Height = 17,
    LeftFine = 18,
    TopFine = 19,
    RightFine = 20,
    BottomFine = 21,
    WidthFine = 22,
    HeightFine = 23,
    ResizeNearest = 24,
    ResizeBilinear = 25,
    ResizeBicubic = 26,
    ResizeSupersample = 27,
    ResizeLanczos = 28,
    Rotate = 29,
    RotateSmooth = 30,
    Saturation = 31,
    Tone = 32,
    Sepia = 33,
    Paste = 34,
    PasteBoth = 35,
    CrossFade = 36,
    Nothing = 37,
    DifferenceKey = 38,
    EqualityKey = 39,
    Trim = 40,
    Pad = 41,
    Brightness = 42,
    Threshold = 43,
    FlipVertical = 44,
    FlipHorizontal = 45,
    Mosaic = 46,
    Blur = 47,
    BlurHorizontal = 48,
    BlurVertical = 49,
    BoxBlur = 50,
    AlphaBlur = 51,
    AlphaBoxBlur = 52,
    Shuffle = 53,
    WaveHorizontal = 54,
    WaveVertical = 55,
    Wave = 56,
    Invert = 57,
    FillColour = 58,
    SetAlpha = 59,
    FillValue = 60,
    AlphaRamp = 61,
    Twirl = 62,
    Font = 63,
    DrawText = 64,
    CopyWithProperties = 65,
    Copy = 66,
    Exchange = 67,
    ExchangeAll = 68,
    GpuPaste = 69,
    Capture = 70,
};
}  // namespace LayerImageOp
namespace LayerDelete {
enum : int {
    Path = 0,
    Number = 1,
};
}  // namespace LayerDelete
namespace LayerQuery {
enum : int {
    Path = 0,
    Number = 1,
    Exists = 2,
    Visible = 3,
    Alpha = 4,
    X = 5,
    Y = 6,
    Priority = 7,
    MaskProgress = 9,
    Mask = 10,
    MaskSoftness = 11,
    Blend = 12,
    Width = 13,
    Height = 14,
    ScaleX = 15,
    ScaleY = 16,
    PlaceX = 17,
    PlaceY = 18,
    PlaceZ = 19,
    GpuKind = 20,
    MouseColour = 21,
    MouseAlpha = 22,
    MousePixel = 23,
    ColourAt = 24,
    AlphaBox = 25,
    User1 = 26,
    User2 = 27,
    FindUser = 28,
    ChildCount = 29,
    ChildName = 30,
    ChildIsSet = 31,
    Position = 32,
    Result = 33,
    Px = 34,
    Py = 35,
};
}  // namespace LayerQuery
namespace ClipboardSet {
enum : int {
    Request = 0,
    Text = 1,
};
}  // namespace ClipboardSet
namespace ClipboardGet {
enum : int {
    Request = 0,
    Result = 1,
};
}  // namespace ClipboardGet
namespace FileReadFields {
enum : int {
    File = 0,
    Array = 1,
};
}  // namespace FileReadFields
namespace FileFieldCount {
enum : int {
    File = 0,
    Result = 2,
};
}  // namespace FileFieldCount
namespace MessageDialog {
enum : int {
    Caption = 0,
    Text = 1,
    Initial = 9,
    InputResult = 10,
    Result = 11,
    OkCancel = 13,
    YesNo = 14,
    YesNoCancel = 15,
    Input = 16,
    MaxLength = 17,
    DefaultButton = 18,
    Icon = 19,
    Off = 20,
};
}  // namespace MessageDialog
namespace BlockTest {
enum : int {
    Condition = 0,
    Else = 1,
};
}  // namespace BlockTest
namespace EmoteSet {
enum : int {
    Layer = 0,
    Number = 1,
    Coef1 = 2,
    Coef2 = 3,
    Coef3 = 4,
    Switch = 5,
    Switch1 = 6,
    Switch2 = 7,
    Switch3 = 8,
    Switch4 = 9,
    Switch5 = 10,
    Trigger = 11,
    Motion = 12,
    Start = 13,
    Time = 14,
    Names = 15,
    Values = 16,
    Count = 17,
};
}  // namespace EmoteSet
namespace EndProgram {
enum : int {
    Restart = 0,
};
}  // namespace EndProgram
namespace SetOptionFlags {
enum : int {
    Slot1 = 3,
    Slot2 = 4,
    Slot3 = 5,
    Slot4 = 6,
    Slot5 = 7,
    Slot6 = 8,
    Slot7 = 9,
    Slot8 = 10,
    Slot9 = 11,
    Slot10 = 12,
    Slot11 = 13,
    Slot12 = 14,
    Slot13 = 15,
    Slot14 = 16,
    Slot15 = 17,
    Slot16 = 18,
    Slot17 = 19,
    Slot18 = 20,
    Slot19 = 21,
    Slot20 = 22,
    Slot21 = 23,
    Slot22 = 24,
    Slot23 = 25,
    Slot24 = 26,
    Slot25 = 27,
    Slot26 = 28,
    Slot27 = 29,
    Slot28 = 30,
    Slot29 = 31,
    Slot30 = 32,
    Slot31 = 33,
    Slot32 = 34,
    Slot33 = 35,
    Slot34 = 36,
    Slot35 = 37,
    Slot36 = 38,
    Slot37 = 39,
    Slot38 = 40,
    Slot39 = 41,
    Slot40 = 42,
    Slot41 = 43,
    Slot42 = 44,
    Slot43 = 45,
    Slot44 = 46,
    Slot45 = 47,
    Slot46 = 48,
    Slot47 = 49,
    Slot48 = 50,
    Slot49 = 51,
    Slot50 = 52,
    Slot51 = 53,
    Slot52 = 54,
    Slot53 = 55,
    Slot54 = 56,
    Slot55 = 57,
    Slot56 = 58,
    Slot57 = 59,
    Slot58 = 60,
    Slot59 = 61,
    Slot60 = 62,
    Slot61 = 63,
    Slot62 = 64,
    Slot63 = 65,
    Slot64 = 66,
    Slot65 = 67,
    Slot66 = 68,
    Slot67 = 69,
    Slot68 = 70,
    Slot69 = 71,
    Slot70 = 72,
    Slot71 = 73,
    Slot72 = 74,
    Slot73 = 75,
    Slot74 = 76,
    Slot75 = 77,
    Slot76 = 78,
    Slot77 = 79,
    Slot78 = 80,
    Slot79 = 81,
    Slot80 = 82,
    Slot81 = 83,
    Slot82 = 84,
    Slot83 = 85,
    Slot84 = 86,
    Slot85 = 87,
    Slot86 = 88,
    Slot87 = 89,
    Slot88 = 90,
    Slot89 = 91,
    Slot90 = 92,
    Slot91 = 93,
    Slot92 = 94,
    Slot93 = 95,
    Slot94 = 96,
    Slot95 = 97,
    Slot96 = 98,
    Slot97 = 99,
};
}  // namespace SetOptionFlags
namespace FileOperation {
enum : int {
    Path = 0,
    Dest = 1,
    Folder = 2,
    MakeFolder = 3,
    Copy = 4,
    Delete = 5,
    Open = 6,
    OpenWait = 7,
    Parameters = 8,
    Quality = 9,
    Layer = 10,
    Number = 11,
    Bmp = 12,
    Png = 13,
    Jpeg = 14,
    Webp = 15,
    PreloadImage = 16,
    PreloadSound = 17,
};
}  // namespace FileOperation
namespace FileQuery {
enum : int {
    Folder = 0,
    File = 1,
    Image = 2,
    Sound = 3,
    Exists = 4,
    Size = 5,
    Program = 6,
    Result = 7,
};
}  // namespace FileQuery
namespace FlashOpen {
enum : int {
    File = 0,
    Open = 1,
    X = 2,
    Y = 3,
    Width = 4,
    Height = 5,
    Tag = 6,
};
}  // namespace FlashOpen
namespace FlashQuery {
enum : int {
    Playing = 0,
    MovieValue = 1,
    X = 2,
    Y = 3,
    Width = 4,
    Height = 5,
    Frame = 6,
    Tag = 7,
    TotalFrames = 8,
    Result = 9,
};
}  // namespace FlashQuery
namespace DeclareReal {
enum : int {
    Target = 0,
    Value = 1,
};
}  // namespace DeclareReal
namespace FontSet {
enum : int {
    Slot = 0,
    Font = 1,
    Face = 2,
    Antialias = 3,
    Colour1 = 4,
    Colour2 = 5,
    Gradient = 6,
    Rotation = 7,
    Overlay = 8,
    Size = 9,
    LineSize = 10,
    Bold = 11,
};
}  // namespace FontSet
namespace FontQuery {
enum : int {
    Font = 0,
    Face = 1,
    Antialias = 2,
    Colour1 = 3,
    Colour2 = 4,
    Gradient = 5,
    Rotation = 6,
    Overlay = 7,
    Size = 8,
    LineSize = 9,
    Bold = 10,
    FontCount = 11,
    Zero = 12,
    NonJapanese = 13,
    Advance = 14,
    GlyphHeight = 15,
    Text = 17,
    Result = 18,
};
}  // namespace FontQuery
namespace FrameRateSet {
enum : int {
    Rate = 0,
    Skip = 1,
};
}  // namespace FrameRateSet
namespace Jump {
enum : int {
    Label = 0,
};
}  // namespace Jump
namespace Call {
enum : int {
    Label = 0,
    Int1 = 1,
    Int2 = 2,
    Int3 = 3,
    Int4 = 4,
    Int5 = 5,
    Int6 = 6,
    Int7 = 7,
    Int8 = 8,
    Int9 = 9,
    Int10 = 10,
    Int11 = 11,
    Int12 = 12,
    Int13 = 13,
    Int14 = 14,
    Int15 = 15,
    Int16 = 16,
    Real1 = 17,
    Real2 = 18,
    Real3 = 19,
    Real4 = 20,
    Real5 = 21,
    Real6 = 22,
    Real7 = 23,
    Real8 = 24,
    Real9 = 25,
    Real10 = 26,
    Real11 = 27,
    Real12 = 28,
    Real13 = 29,
    Real14 = 30,
    Real15 = 31,
    Real16 = 32,
    Text1 = 33,
    Text2 = 34,
    Text3 = 35,
    Text4 = 36,
    Text5 = 37,
    Text6 = 38,
    Text7 = 39,
    Text8 = 40,
    Text9 = 41,
    Text10 = 42,
    Text11 = 43,
    Text12 = 44,
    Text13 = 45,
    Text14 = 46,
    Text15 = 47,
    Text16 = 48,
};
}  // namespace Call
namespace BlockBegin {
enum : int {
    Condition = 0,
    Else = 1,
    End = 2,
};
}  // namespace BlockBegin
namespace BlockBreak {
enum : int {
    Levels = 0,
};
}  // namespace BlockBreak
namespace BlockRestart {
enum : int {
    Levels = 0,
};
}  // namespace BlockRestart
namespace SetInputModes {
enum : int {
    Keyboard = 0,
    Joystick = 1,
    Mouse = 2,
};
}  // namespace SetInputModes
namespace DeclareInt {
enum : int {
    Target = 0,
    Value = 1,
};
}  // namespace DeclareInt
namespace LabelExists {
enum : int {
    Label = 0,
    Result = 1,
    Request = 2,
};
}  // namespace LabelExists
namespace Assign {
enum : int {
    Target = 0,
    Value = 1,
};
}  // namespace Assign
namespace SaveLoad {
enum : int {
    File = 0,
    Memory = 1,
    Dno = 2,
    Variable = 3,
    Layer = 4,
    Number = 5,
};
}  // namespace SaveLoad
namespace RepeatBegin {
enum : int {
    Count = 0,
    End = 1,
};
}  // namespace RepeatBegin
namespace RepeatBreak {
enum : int {
    Levels = 0,
};
}  // namespace RepeatBreak
namespace RepeatNext {
enum : int {
    Levels = 0,
};
}  // namespace RepeatNext
namespace MathFunction {
enum : int {
    Result = 0,
    X = 1,
    Y = 2,
    Text = 3,
    Sin = 4,
    Asin = 5,
    Sinh = 6,
    Cos = 7,
    Acos = 8,
    Cosh = 9,
    Tan = 10,
    Atan = 11,
    Atan2 = 12,
    Tanh = 13,
    Value = 14,
    Abs = 15,
    Exp = 16,
    Ln = 17,
    Log10 = 18,
    Pow = 19,
    Random = 20,
    Crc32 = 21,
    Calculate = 22,
};
}  // namespace MathFunction
namespace ArrayCompute {
enum : int {
    Source = 0,
    Dest = 1,
};
}  // namespace ArrayCompute
namespace MenuItemSet {
enum : int {
    Path = 0,
    Caption = 1,
    Priority = 2,
    Visible = 3,
    Enabled = 4,
    Checked = 5,
    Command = 6,
};
}  // namespace MenuItemSet
namespace MenuPopup {
enum : int {
    Path = 0,
    Show = 1,
};
}  // namespace MenuPopup
namespace MenuDelete {
enum : int {
    Path = 0,
};
}  // namespace MenuDelete
namespace MenuQuery {
enum : int {
    Result = 0,
    Path = 1,
    Caption = 2,
    Exists = 3,
    Priority = 4,
    Visible = 5,
    Enabled = 6,
    Checked = 7,
    Command = 8,
};
}  // namespace MenuQuery
namespace CursorSet {
enum : int {
    Mode = 0,
    HideDelay = 1,
    ShowOnMove = 2,
    ShowOnButton = 3,
    ShowOnWheel = 4,
    X = 5,
    Y = 6,
    Shape = 7,
    HotX = 8,
    HotY = 9,
    Layer = 10,
};
}  // namespace CursorSet
namespace MciPlay {
enum : int {
    File = 0,
    Play = 1,
    X = 2,
    Y = 3,
    Width = 4,
    Height = 5,
    Volume = 6,
};
}  // namespace MciPlay
namespace MciQuery {
enum : int {
    Playing = 0,
    X = 1,
    Y = 2,
    Width = 3,
    Height = 4,
    Volume = 5,
    MpegType = 6,
    Result = 7,
};
}  // namespace MciQuery
namespace VideoPlay {
enum : int {
    Layer = 0,
    Number = 1,
    File = 2,
    Width = 4,
    Height = 5,
};
}  // namespace VideoPlay
namespace VideoQuery {
enum : int {
    Playing = 0,
    Sample = 1,
    Height = 2,
    Volume = 3,
    MpegType = 4,
    Result = 5,
};
}  // namespace VideoQuery
namespace RegistryRead {
enum : int {
    Key = 0,
    Name = 1,
    Result = 2,
};
}  // namespace RegistryRead
namespace Return {
enum : int {
    Int1 = 0,
    Int2 = 1,
    Int3 = 2,
    Int4 = 3,
    Int5 = 4,
    Int6 = 5,
    Int7 = 6,
    Int8 = 7,
    Int9 = 8,
    Int10 = 9,
    Int11 = 10,
    Int12 = 11,
    Int13 = 12,
    Int14 = 13,
    Int15 = 14,
    Int16 = 15,
    Real1 = 16,
    Real2 = 17,
    Real3 = 18,
    Real4 = 19,
    Real5 = 20,
    Real6 = 21,
    Real7 = 22,
    Real8 = 23,
    Real9 = 24,
    Real10 = 25,
    Real11 = 26,
    Real12 = 27,
    Real13 = 28,
    Real14 = 29,
    Real15 = 30,
    Real16 = 31,
    Text1 = 32,
    Text2 = 33,
    Text3 = 34,
    Text4 = 35,
    Text5 = 36,
    Text6 = 37,
    Text7 = 38,
    Text8 = 39,
    Text9 = 40,
    Text10 = 41,
    Text11 = 42,
    Text12 = 43,
    Text13 = 44,
    Text14 = 45,
    Text15 = 46,
    Text16 = 47,
};
}  // namespace Return
namespace SaveWrite {
enum : int {
    File = 0,
    Memory = 1,
    Dno = 2,
    Variable = 3,
    Layer = 4,
    Number = 5,
    IntClass1 = 6,
    IntClass2 = 7,
    IntClass3 = 8,
    IntClass4 = 9,
    RealClass1 = 10,
    RealClass2 = 11,
    RealClass3 = 12,
    RealClass4 = 13,
    TextClass1 = 14,
    TextClass2 = 15,
    TextClass3 = 16,
    TextClass4 = 17,
};
}  // namespace SaveWrite
namespace SoundSet {
enum : int {
    Path = 0,
    On = 1,
    File = 2,
    Play = 3,
    Pause = 4,
    Fade = 5,
    Start = 6,
    LoopStart = 7,
    LoopEnd = 8,
    PlayCount = 9,
    Volume = 10,
    Pan = 11,
    Frequency = 12,
    Noop = 13,
};
}  // namespace SoundSet
namespace SoundDelete {
enum : int {
    Path = 0,
};
}  // namespace SoundDelete
namespace SoundQuery {
enum : int {
    Path = 0,
    Loaded = 1,
    On = 2,
    Playing = 3,
    Paused = 4,
    Volume = 5,
    Pan = 6,
    Frequency = 7,
    File = 8,
    Kind = 9,
    Start = 10,
    LoopStart = 11,
    LoopEnd = 12,
    PlayCount = 13,
    PlaysDone = 14,
    Position = 15,
    Length = 16,
    Channels = 17,
    Bits = 18,
    SampleRate = 19,
    LevelLeft = 20,
    LevelRight = 21,
    DecodeStatus = 22,
    Result = 23,
};
}  // namespace SoundQuery
namespace DeclareText {
enum : int {
    Target = 0,
    Value = 1,
};
}  // namespace DeclareText
namespace DisplayReset {
enum : int {
    BlockScreensaver = 0,
    RunInactive = 1,
    Width = 2,
    Height = 3,
    Timer1 = 4,
    Timer2 = 5,
    Timer3 = 6,
    Timer4 = 7,
};
}  // namespace DisplayReset
namespace ScriptInfo {
enum : int {
    FileName = 0,
    Count = 1,
    Value = 2,
    Emote = 3,
    Script = 4,
    Result = 5,
};
}  // namespace ScriptInfo
namespace TaskSet {
enum : int {
    Name = 0,
    EnableA = 1,
    EnableB = 2,
    Priority = 3,
    Int1 = 4,
    Int2 = 5,
    Int3 = 6,
    Int4 = 7,
    Int5 = 8,
    Int6 = 9,
    Int7 = 10,
    Int8 = 11,
    Int9 = 12,
    Int10 = 13,
    Real1 = 14,
    Real2 = 15,
    Real3 = 16,
    Real4 = 17,
    Real5 = 18,
    Real6 = 19,
    Real7 = 20,
    Real8 = 21,
    Real9 = 22,
    Real10 = 23,
    Label = 34,
    State = 35,
    RunNow = 37,
};
}  // namespace TaskSet
namespace TaskEnd {
enum : int {
    Name = 0,
};
}  // namespace TaskEnd
namespace TaskQuery {
enum : int {
    Name = 0,
    Result = 1,
    Exists = 2,
    EnableA = 3,
    EnableB = 4,
    Priority = 5,
    File = 6,
    Script = 7,
    Line = 8,
    OuterFile = 9,
    OuterScript = 10,
    OuterLine = 11,
    TextWord1 = 12,
    TextWord2 = 13,
    BlockDepth = 16,
    CallDepth = 17,
    RepeatDepth = 18,
    State = 19,
};
}  // namespace TaskQuery
namespace FileReadLines {
enum : int {
    File = 0,
    Array = 1,
    ResetText = 2,
};
}  // namespace FileReadLines
namespace TrayIcon {
enum : int {
    Show = 0,
    Tooltip = 1,
    Layer = 2,
    Menu = 3,
};
}  // namespace TrayIcon
namespace VarUtility {
enum : int {
    Source = 0,
    Dest = 1,
    Remove = 2,
    Substring = 3,
    Start = 4,
    Count = 5,
    Convert = 6,
    Upper = 7,
    UpperMb = 8,
    Lower = 9,
    LowerMb = 10,
    FullWidth = 11,
    HalfWidth = 12,
    Resize = 13,
    Insert = 14,
    Delete = 15,
    Reset = 16,
    IntClass1 = 17,
    IntClass2 = 18,
    IntClass3 = 19,
    IntClass4 = 20,
    RealClass1 = 21,
    RealClass2 = 22,
    RealClass3 = 23,
    RealClass4 = 24,
    TextClass1 = 25,
    TextClass2 = 26,
    TextClass3 = 27,
    TextClass4 = 28,
};
}  // namespace VarUtility
namespace VariableInfo {
enum : int {
    Source = 0,
    Dest = 1,
    Type = 2,
    CharWidth = 3,
    Dimensions = 4,
    Size1 = 5,
    Size2 = 6,
    Size3 = 7,
    Size4 = 8,
    Size5 = 9,
    Size6 = 10,
    Size7 = 11,
    Size8 = 12,
    Length = 13,
    Find = 14,
    Smallest = 15,
    CharCode = 16,
    IntValue = 17,
    RealValue = 18,
    TextValue = 19,
    From = 20,
    To = 21,
};
}  // namespace VariableInfo
namespace Wait {
enum : int {
    Frames = 0,
    Ms = 1,
};
}  // namespace Wait
namespace WindowSet {
enum : int {
    Window = 0,
    Title = 1,
    Opacity = 2,
    Visible = 3,
    X = 4,
    Y = 5,
    ZOrder = 6,
    Width = 7,
    Height = 8,
    ScreenWidth = 9,
    ScreenHeight = 10,
    Foreground = 11,
    MaximizeBox = 12,
    ScreenMode = 13,
    Minimize = 14,
    ToggleMaximize = 15,
    MaximizeAllowed = 16,
    MinimizeAllowed = 17,
    CloseMode = 18,
    Flash = 19,
    FlashInterval = 20,
    Layer = 21,
    Menu = 22,
    Shape = 23,
    DragHandle = 24,
    Resizable = 25,
};
}  // namespace WindowSet
namespace WindowHide {
enum : int {
    Window = 0,
};
}  // namespace WindowHide
namespace WindowQuery {
enum : int {
    Window = 0,
    Result = 1,
    Open = 2,
    Opacity = 3,
    Visible = 4,
    Active = 5,
    Title = 6,
    X = 7,
    Y = 8,
    Width = 10,
    Height = 11,
    ClientWidth = 12,
    ClientHeight = 13,
    Monitor = 14,
    FullScreen = 15,
    Maximized = 16,
    Minimized = 17,
};
}  // namespace WindowQuery
namespace TextAppend {
enum : int {
    Text = 0,
};
}  // namespace TextAppend
namespace LayerFileOp {
enum : int {
    Path = 0,
    Number = 1,
    File = 2,
    Cell = 3,
};
}  // namespace LayerFileOp
namespace LayerMisc {
enum : int {
    Path = 0,
    Number = 1,
};
}  // namespace LayerMisc
namespace LayerInfo {
enum : int {
    Path = 0,
    Number = 1,
    Result = 2,
    Count = 3,
    Value1 = 4,
    Value2 = 5,
    Value3 = 6,
};
}  // namespace LayerInfo
namespace TextAppendValue {
enum : int {
    Value = 0,
};
}  // namespace TextAppendValue
namespace SystemFunction {
enum : int {
    Function = 0,
    Result = 1,
    Num1 = 2,
    Num2 = 3,
    Num3 = 4,
    Num4 = 5,
    Text1 = 22,
    Text2 = 23,
};
}  // namespace SystemFunction
}  // namespace arg

}  // namespace kv
