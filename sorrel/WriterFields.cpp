#include "sorrel/WriterFields.h"

#include "platform/profile/PrivateProfile.h"

#include <cstdio>

namespace sorrel {

std::optional<LimitFailure> ReadControls(const WriterFields &controls, WriterFields &fields)
{
    // The rows hold references, so assigning to a row's target writes straight into the caller's
    // fields. Row order decides which overlong text is reported first.
    const struct {
        const std::string &from;
        std::string &to;
        int id;
        int limit;
    } exchange[] = {
        {controls.decNumber, fields.decNumber, IDC_DECNUMBER, kDecNumberLimit},
        {controls.count, fields.count, IDC_COUNT, kCountLimit},
        {controls.hexNumber, fields.hexNumber, IDC_HEXNUMBER, kHexNumberLimit},
    };
    for (const auto &e : exchange) {
        e.to = e.from;
        // The limit itself passes: a Count of 5 characters is accepted, one of 6 stops here with
        // the overlong text already stored.
        if (static_cast<int>(e.to.size()) > e.limit)
            return LimitFailure{e.id, e.limit};
    }
    return std::nullopt;
}

std::string TooLongMessage(int limit)
{
    return "Enter no more than " + std::to_string(limit) + " characters.";
}

WritePlan PlanWrite(const std::string &decNumber)
{
    // Each step feeds on the one before: text to value, value to hex number, hex number to frame
    // text, frame text to bytes. The order cannot change.
    WritePlan plan;
    plan.value = carddesk::DecimalTextToInt(decNumber);
    plan.hexNumber = carddesk::CardNumberHexFromValue(plan.value);
    plan.frameText = carddesk::MakeFrameText(plan.hexNumber);
    std::uint8_t work[512];
    const int n = carddesk::HexTextToBytes(plan.frameText, work);
    plan.bytes.assign(work, work + n);
    return plan;
}

namespace {

std::string stepped(const std::string &text, const char *format)
{
    // The addition is done unsigned because signed overflow is undefined. 2147483647 thus becomes
    // -2147483648.
    const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(carddesk::DecimalTextToInt(text)) + 1u);
    char buf[32];
    // The width in the format is a minimum, not a cap: with "%05d", "00041" gives "00042" but
    // "99999" gives "100000".
    std::snprintf(buf, sizeof buf, format, static_cast<int>(next));
    return buf;
}

}  // namespace

std::string StepDecNumber(const std::string &decNumber)
{
    return stepped(decNumber, "%08d");
}

std::string StepCount(const std::string &count)
{
    return stepped(count, "%05d");
}

namespace {

// Where each number lives in Info.ini. The odd names (a Dec Number under
// "port", a Count under "port2", defaults that are key names) are what the
// desks' files hold: operators may rely on them.
struct SettingKey {
    const char *section;
    const char *key;
    const char *fallback;
    int room;  // characters read, the terminator included
    // A pointer to member, so one loop can reach a different field for each row.
    std::string WriterFields::*field;
};
constexpr SettingKey kSettingKeys[] = {
    {"nNum", "port", "port", 10, &WriterFields::decNumber},
    {"nNum", "port2", "port", 10, &WriterFields::count},
    {"nNum2", "num", "num", 11, &WriterFields::hexNumber},
};

}  // namespace

WriterFields LoadWriterSettings(const std::string &path)
{
    const carddesk::PrivateProfile ini(path);
    WriterFields fields;
    for (const SettingKey &k : kSettingKeys)
        fields.*k.field = ini.get(k.section, k.key, k.fallback, k.room);
    return fields;
}

bool SaveWriterSettings(const WriterFields &fields, const std::string &path, std::string *error)
{
    carddesk::PrivateProfile ini(path);
    for (const SettingKey &k : kSettingKeys)
        ini.set(k.section, k.key, fields.*k.field);
    return ini.save(error);
}

std::string OpenFailedMessage(unsigned portNr, const std::string &device, const std::string &reason)
{
    // The first line is the one operators know (and may rely on); what
    // follows says which port and why.
    std::string text = "Serial port has been occupied!";
    text += "\nPort: COM" + std::to_string(portNr);
    // An empty device or reason drops its whole line, leaving no bare label.
    if (!device.empty())
        text += "\nDevice: " + device;
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}

std::string PortBackMessage(unsigned portNr, const std::string &device)
{
    return "The encoder on COM" + std::to_string(portNr) + " (" + device + ") is back. Writing can go on.";
}

namespace {

std::string SaveFailedHead(const std::string &path, const std::string &reason, const WriterFields &fields)
{
    // The reason is followed by a full stop here, so it should come without one. The numbers shown
    // come from the fields passed in, not from the file.
    std::string text = "The numbers could not be saved to " + path + ": " + reason + ".\n\n";
    text += "Dec Number: " + fields.decNumber + "\n";
    text += "Count: " + fields.count + "\n";
    text += "Hex Number: " + fields.hexNumber + "\n\n";
    return text;
}

}  // namespace

std::string SaveAfterWriteFailedMessage(const std::string &path, const std::string &reason, const WriterFields &fields)
{
    return SaveFailedHead(path, reason, fields) +
           "Writing goes on: Sorrel tries again after the next card and on EXIT; "
           "make the file writable, or note the numbers down.";
}

std::string SaveFailedMessage(const std::string &path, const std::string &reason, const WriterFields &fields,
                              bool closing)
{
    std::string text = SaveFailedHead(path, reason, fields);
    // Only the ending depends on closing; the caller must then act as the text says.
    if (closing)
        text += "Sorrel closes without saving them. Note them down before the next start.";
    else
        text += "The window stays open. Make the file writable and press EXIT again; "
                "if it fails again, Sorrel closes without saving.";
    return text;
}

}  // namespace sorrel
