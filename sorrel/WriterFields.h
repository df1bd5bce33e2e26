#pragma once
// What the writer dialog does with its three numbers, apart from any widget:
// reading the controls into the fields with their character limits, the road
// from the typed decimal number to the bytes on the wire, stepping the number
// and the counter, and keeping all three in Info.ini between runs.

#include "common/CardCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorrel {

inline constexpr int IDC_DECNUMBER = 1006;
inline constexpr int IDC_COUNT = 1008;
inline constexpr int IDC_HEXNUMBER = 1009;

inline constexpr int kDecNumberLimit = 8;
inline constexpr int kCountLimit = 5;
inline constexpr int kHexNumberLimit = 10;

struct WriterFields {
    std::string decNumber;
    std::string count;
    std::string hexNumber;
    friend bool operator==(const WriterFields &, const WriterFields &) = default;
};

struct LimitFailure {
    int controlId = 0;
    int limit = 0;
};

// The exchange from controls to fields, in the order Dec Number, Count, Hex
// Number: each text is taken, then checked against its limit. The first text
// over its limit stops the exchange there (it is taken, the ones after it are
// not) and is reported; the caller shows the message and focuses the control.
std::optional<LimitFailure> ReadControls(const WriterFields &controls, WriterFields &fields);

// The message shown for a text over its limit.
std::string TooLongMessage(int limit);

struct WritePlan {
    std::int32_t value = 0;
    carddesk::CardNumberHex hexNumber;
    carddesk::FrameText frameText;
    std::vector<std::uint8_t> bytes;  // the IdWriteFrame
};

// Decimal text (as atoi reads it) to the card number and the frame.
WritePlan PlanWrite(const std::string &decNumber);

// The next card: the decimal conversion plus one, as "%08d" and "%05d".
// Past the 32-bit limit the value wraps, as the 32-bit arithmetic does.
std::string StepDecNumber(const std::string &decNumber);
std::string StepCount(const std::string &count);

// Info.ini: nNum/port = Dec Number, nNum/port2 = Count (room for 9
// characters each, default "port"), nNum2/num = Hex Number (room for 10,
// default "num"). A missing or unreadable file gives the defaults.
inline constexpr const char *kSettingsFile = "./Info.ini";
WriterFields LoadWriterSettings(const std::string &path = kSettingsFile);
// All three in one write that either lands whole or leaves the file as it
// was; false with the reason when it could not be written.
bool SaveWriterSettings(const WriterFields &fields, const std::string &path = kSettingsFile,
                        std::string *error = nullptr);

// What the operator is told when Open cannot open the port: the suite's own
// first line, then the port, the device (when one was named) and why.
std::string OpenFailedMessage(unsigned portNr, const std::string &device, const std::string &reason);
// What the operator is told, beside the window, when a lost encoder is back.
std::string PortBackMessage(unsigned portNr, const std::string &device);
// Write pressed with no port open (the desk's own words: operators may rely
// on them), and Write whose port went while its boxes were up.
inline constexpr const char *kOpenPortFirstText = "Open serial port first!";
inline constexpr const char *kNotWrittenPortGoneText = "The card was not written: the serial port is no longer open. "
                                                       "Nothing was stepped; write it again when the port is open.";

// What the operator is told when the save failed: the file, the reason and
// the three numbers, so that none is lost. closing says whether the window
// closes anyway (a second failure) or stays open for another try.
std::string SaveFailedMessage(const std::string &path, const std::string &reason, const WriterFields &fields,
                              bool closing);
// The same after a Write: the card went out and the window goes on; the
// numbers are saved again after the next card and on EXIT.
std::string SaveAfterWriteFailedMessage(const std::string &path, const std::string &reason, const WriterFields &fields);

}  // namespace sorrel
