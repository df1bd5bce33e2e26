#include "WriterFields.h"

#include "PrivateProfile.h"

#include <cstdio>

namespace sorrel {

std::optional<LimitFailure> ReadControls(const WriterFields &controls, WriterFields &fields)
{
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
    const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(carddesk::DecimalTextToInt(text)) + 1u);
    char buf[32];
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

WriterFields LoadWriterSettings(const std::string &path)
{
    const carddesk::PrivateProfile ini(path);
    return WriterFields{ini.get("nNum", "port", "port", 10), ini.get("nNum", "port2", "port", 10),
                        ini.get("nNum2", "num", "num", 11)};
}

bool SaveWriterSettings(const WriterFields &fields, std::string *error, const std::string &path)
{
    carddesk::PrivateProfile ini(path);
    ini.set("nNum", "port", fields.decNumber);
    ini.set("nNum", "port2", fields.count);
    ini.set("nNum2", "num", fields.hexNumber);
    return ini.save(error);
}

namespace {

std::string SaveFailedHead(const std::string &path, const std::string &reason, const WriterFields &fields)
{
    std::string text = "The numbers could not be saved to " + path + ": " + reason + ".\n\n";
    text += "Dec Number: " + fields.decNumber + "\n";
    text += "Count: " + fields.count + "\n";
    text += "Hex Number: " + fields.hexNumber + "\n\n";
    return text;
}

}  // namespace

std::string SaveAfterWriteFailedMessage(const std::string &path, const std::string &reason,
                                        const WriterFields &fields)
{
    return SaveFailedHead(path, reason, fields)
        + "Writing goes on: Sorrel tries again after the next card and on EXIT; "
          "make the file writable, or note the numbers down.";
}

std::string SaveFailedMessage(const std::string &path, const std::string &reason, const WriterFields &fields,
                              bool closing)
{
    std::string text = SaveFailedHead(path, reason, fields);
    if (closing)
        text += "Sorrel closes without saving them. Note them down before the next start.";
    else
        text += "The window stays open. Make the file writable and press EXIT again; "
                "if it fails again, Sorrel closes without saving.";
    return text;
}

}  // namespace sorrel
