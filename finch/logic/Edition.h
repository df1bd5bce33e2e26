#pragma once
// Everything that tells the two editions of the card writer apart: texts,
// fonts, places and the few behaviours Linnet adds. Each executable picks one
// at build time; the code paths are shared.

#include <QString>
#include <QStringList>

namespace finch {

// A place in twips. A width of 0 sizes the control to its text.
struct TwipsPlace {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Empty families: the desktop's default font.
struct FontSpec {
    QStringList families;
    double pointSize = 0;
    bool bold = false;
};

struct Edition {
    QString programName;  // executable, instance lock and icon name

    // Texts shown.
    QString windowText;
    QString lblTitle;
    QString label10;  // Label1(0)
    QString label11;  // Label1(1)
    QString label2;
    QString cmdPortDesigned;
    QString cmdSend;
    QString cmdLxSendDesigned;
    QString cmdLxSendOff;
    QString cmdLxSendOn;
    QString cmdClear;
    QString trayTip;

    // Messages of our own, for faults the operator must not miss.
    QString shortNumberCue;   // non-blocking: number box is not ten hex digits
    QString notSentCue;       // non-blocking: %1 why a whole frame did not go out
    QString lineStalledText;  // the reason when the encoder takes no more bytes
    QString messageCaption;
    QString portLostText;          // %1 port, %2 reason
    QString portBackText;          // non-blocking: %1 port, open again by itself
    QString autoWriteStoppedText;  // follows portBackText when auto-write was on
    QString portOpenFailedText;    // %1 port, %2 reason
    QString logFailedText;         // %1 file, %2 reason
    QString notAPortText;          // %1 the combo's text: names no port COM1-COM9
    // The question before a number issued earlier goes out again; empty:
    // the suite's English words.
    QString earlierIssueText;     // %1 when, %2 desk, %3 operator, %4 program
    QString reissueAskText;       // %1 card number, %2 the earlier issue
    QString reissueRefusedText;   // %1 card number, %2 the earlier issue
    QString learntDuplicateText;  // %1 card number, %2 the earlier issue the server showed late
    QString yesText;
    QString noText;
    QString okText;
    QString issueTimesText;         // %1 how many, %2 the first issue, %3 the latest
    QString issueTimesAtLeastText;  // the same, when other desks may have issued it more
    QString issueVerifiedText;      // after an issue whose card was verified
    QString issueFailedText;        // after one whose card failed; %1 "mismatch" or "no read"
    QString issuePutAsideText;      // after the issues when a card of them failed
    // The read-back's words in the window; empty: the suite's English.
    QString cardCheckCaption;
    QString cardCheckReaderAway;  // %1 why the reader cannot be used
    QString cardCheckMismatch;    // %1 written, %2 read
    QString cardCheckNoRead;      // %1 written, %2 seconds waited
    QString cardCheckLowBits;     // %1 how many low bits of the card the reader gives
    QString cardVerified;         // %1 the card

    // Fonts.
    FontSpec windowFont;
    FontSpec txtSendFont;
    FontSpec txtRecFont;
    FontSpec lblTitleFont;

    // Geometry in twips.
    int width = 0;
    int height = 0;
    TwipsPlace Label10, TxtSend, CmdSend, CmdLxSend, CmdClear, Label11, TxtRec;
    // TxtRec after a resize: at txtRecLeft, txtRecTop, size (W - txtRecRightGap) x (H - txtRecBottomGap).
    int txtRecRightGap = 210;
    int txtRecBottomGap = 1900;

    // Behaviour.
    bool hasPortChooser = true;    // Label2, CobComm, cmdPort
    bool opensPortAtLoad = false;  // port 1, fixed settings
    bool logsWrites = false;       // a line in Temp.txt per Write
    QString logFileName;
    QString logEncoding;  // codec name for the log; empty: Latin-1
};

const Edition &FinchEdition();
const Edition &LinnetEdition();

}  // namespace finch
