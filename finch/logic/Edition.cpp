#include "finch/logic/Edition.h"

namespace finch {

static const QStringList kArial{QStringLiteral("Arial")};
// SimSun is what the desk's machines carry. Where it is absent, WenQuanYi
// (a CJK face Debian packages) draws the Chinese; its Mono cut first, because
// like SimSun it gives Latin letters and blanks half the width of a Chinese
// character, which the title's leading blanks rely on to clear the icon.
static const QStringList kSongTi{QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                                 QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("WenQuanYi Micro Hei"),
                                 QStringLiteral("Noto Sans CJK SC")};

// Fields not set here keep the defaults from Edition.h: the port chooser is on, no port is opened
// at load, nothing is logged, and the reissue texts stay empty.
static Edition makeFinch()
{
    Edition e;
    e.programName = QStringLiteral("finch");
    e.windowText = QStringLiteral("Ardent Software");
    e.lblTitle = QStringLiteral("      Sorrel Write ID Card");
    e.label10 = QStringLiteral("Input card number:");
    e.label11 = QStringLiteral("Display:");
    e.label2 = QStringLiteral("CommPort:");
    e.cmdPortDesigned = QStringLiteral("Open Port");
    e.cmdSend = QStringLiteral("Write");
    // The designed caption and the off caption are separate fields because Finch spells them
    // differently; in Linnet they are the same.
    e.cmdLxSendDesigned = QStringLiteral("Auto-Write");
    // Spelled as the desk has always shown it; operators may rely on it.
    e.cmdLxSendOff = QStringLiteral("Auo-Write");
    e.cmdLxSendOn = QStringLiteral("Stop Write");
    e.cmdClear = QStringLiteral("Clear");
    e.trayTip = QStringLiteral("ardent software");
    e.shortNumberCue = QStringLiteral("A card number is ten hex digits (0-9, A-F). Nothing was written.");
    // The shared code fills the placeholders, so Linnet's wording has to keep the same %1 and %2
    // with the same meanings.
    e.notSentCue = QStringLiteral("The card was not written: %1");
    e.lineStalledText = QStringLiteral("the encoder takes no more bytes (the line is stalled)");
    e.messageCaption = QStringLiteral("Ardent Software");
    e.portLostText = QStringLiteral(
        "The port %1 is gone.\n%2\nNo card is written until the encoder is back; the port opens again by itself then.");
    e.portBackText = QStringLiteral("The encoder on %1 is back and the port is open again.");
    e.autoWriteStoppedText = QStringLiteral("Auto-write was stopped; press it again to go on.");
    e.portOpenFailedText = QStringLiteral("The port %1 could not be opened.\n%2");
    e.logFailedText = QStringLiteral("The number could not be logged to %1.\n%2");
    e.notAPortText = QStringLiteral("\"%1\" names no port: choose COM1 to COM9. Nothing was opened.");
    e.windowFont = {kArial, 9, false};
    e.txtSendFont = {kArial, 12, true};
    e.txtRecFont = {kArial, 11.25, false};
    e.lblTitleFont = {kArial, 11.25, false};
    // Twips are 1440 to the inch, so at 96 dpi 15 make a pixel: 7425 by 6195 is 495 by 413 pixels.
    e.width = 7425;
    e.height = 6195;
    e.Label10 = {120, 1080, 0, 0};
    e.TxtSend = {1800, 1040, 2415, 405};
    e.CmdSend = {4320, 1040, 855, 375};
    e.CmdLxSend = {5340, 1040, 1095, 375};
    e.CmdClear = {6600, 1040, 735, 375};
    e.Label11 = {120, 1440, 0, 0};
    e.TxtRec = {120, 1800, 7095, 4215};
    e.txtRecRightGap = 210;
    e.txtRecBottomGap = 1900;
    return e;
}

static Edition makeLinnet()
{
    Edition e = makeFinch();
    e.programName = QStringLiteral("linnet");
    e.windowText = QStringLiteral("Ardent软件系列");
    e.lblTitle = QStringLiteral("    Linnet");
    e.label10 = QStringLiteral("输入卡号：");
    e.label11 = QStringLiteral("结果显示：");
    e.label2.clear();
    e.cmdPortDesigned.clear();
    e.cmdSend = QStringLiteral("发 送");
    e.cmdLxSendDesigned = QStringLiteral("连续发送");
    e.cmdLxSendOff = QStringLiteral("连续发送");
    e.cmdLxSendOn = QStringLiteral("停止发送");
    e.cmdClear = QStringLiteral("清 空");
    e.trayTip = QStringLiteral("Ardent软件系列");
    e.shortNumberCue = QStringLiteral("卡号须为十位十六进制数字（0-9、A-F），未发送。");
    e.notSentCue = QStringLiteral("卡号未写入：%1");
    e.lineStalledText = QStringLiteral("发卡器不再接收数据（线路阻塞）");
    e.messageCaption = QStringLiteral("Ardent软件系列");
    e.portLostText = QStringLiteral("串口 %1 已断开。\n%2\n发卡器重新接上前不会再发送卡号；接上后串口会自动重新打开。");
    e.portBackText = QStringLiteral("串口 %1 的发卡器已重新接上，串口已重新打开。");
    e.autoWriteStoppedText = QStringLiteral("连续发送已停止，如需继续请再按一次。");
    e.portOpenFailedText = QStringLiteral("无法打开串口 %1。\n%2");
    e.logFailedText = QStringLiteral("卡号未能记入 %1。\n%2");
    e.notAPortText = QStringLiteral("“%1”不是串口名称，请选择 COM1 至 COM9。未打开任何串口。");
    e.earlierIssueText = QStringLiteral("%1，发卡台 %2，操作员 %3，程序 %4");
    e.reissueAskText = QStringLiteral("卡号 %1 已经发过：%2。\n\n是否再写一次？");
    e.reissueRefusedText = QStringLiteral("卡号 %1 已经发过：%2。\n\n本发卡台不重复写同一卡号，此卡未写入。");
    e.learntDuplicateText = QStringLiteral("日志服务器刚才告知：本发卡台在无法确认时写入的卡号 %1 "
                                           "此前已经发过：%2。\n\n现在有两张卡带有同一卡号，请将此卡放到一边。");
    e.yesText = QStringLiteral("是");
    e.noText = QStringLiteral("否");
    e.okText = QStringLiteral("确定");
    e.issueTimesText = QStringLiteral("共 %1 次；第一次 %2；最近一次 %3");
    e.issueTimesAtLeastText = QStringLiteral("至少 %1 次；第一次 %2；最近一次 %3");
    e.issueVerifiedText = QStringLiteral("，卡已校验");
    e.issueFailedText = QStringLiteral("，卡未通过校验（%1）");
    e.issuePutAsideText = QStringLiteral("。\n未通过校验的卡可能已被放在一旁，没有交给任何人");
    e.cardCheckCaption = QStringLiteral("卡片校验");
    e.cardCheckReaderAway = QStringLiteral("无法回读卡片：%1\n\n发卡照常进行，其间写的卡不作校验。");
    e.cardCheckMismatch = QStringLiteral("写入 %1，读出 %2：请将此卡放在一边。");
    e.cardCheckNoRead = QStringLiteral("写入 %1，%2 秒内未读到卡：请将此卡放在一边。");
    e.cardCheckLowBits = QStringLiteral("读卡器只给出低 %1 位，只比较了这些");
    e.cardVerified = QStringLiteral("%1 校验无误");
    e.windowFont = {};
    e.txtSendFont = {kSongTi, 12, true};
    e.txtRecFont = {kSongTi, 10.5, false};
    e.lblTitleFont = {kSongTi, 10.5, false};
    e.width = 6705;
    e.height = 4875;
    e.Label10 = {120, 555, 975, 225};
    e.TxtSend = {1080, 480, 2535, 375};
    e.CmdSend = {3840, 480, 855, 375};
    e.CmdLxSend = {4800, 480, 975, 375};
    e.CmdClear = {5880, 480, 735, 375};
    e.Label11 = {120, 1020, 975, 255};
    e.TxtRec = {120, 1260, 6495, 3375};
    e.txtRecRightGap = 210;
    e.txtRecBottomGap = 1365;
    e.hasPortChooser = false;
    e.opensPortAtLoad = true;
    e.logsWrites = true;
    e.logFileName = QStringLiteral("Temp.txt");
    e.logEncoding = QStringLiteral("GB18030");
    return e;
}

// The object lives until the program ends, so the reference frmMain stores stays valid. Don't call
// this from another file's static initialiser: the font lists above might not be filled yet.
const Edition &FinchEdition()
{
    static const Edition e = makeFinch();
    return e;
}

const Edition &LinnetEdition()
{
    static const Edition e = makeLinnet();
    return e;
}

}  // namespace finch
