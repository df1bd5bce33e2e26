#pragma once
// The desk's reader for read-back verification, from [Verify] in
// carddesk.ini: the user's file ($XDG_CONFIG_HOME/carddesk/carddesk.ini),
// then the desk's (/etc/carddesk/carddesk.ini), the files the journal's own
// settings come from.
//
//   [Verify]
//   Reader=COM2      ; none: no verification
//   Format=ascii     ; ascii | hex | decimal | hex12 | w26hex | dez8 | binary
//   Delimiter=tab    ; a line format's end byte besides CR and LF: tab, cr,
//                    ; lf, space, one character, or a byte such as 0x1E
//   Timeout=10       ; seconds, 1 to 3600
//   Baud=9600        ; a rate the line can be set to
//
// A reader and the way it speaks belong together, so the whole section comes
// from the first file whose [Verify] has a Reader= key at all; an empty
// Reader= in the user's file keeps this account off the desk's reader. A
// value that is not one of those above turns verification off and says why,
// naming the file, the key and what it takes: a guessed format would
// misread every card.
//
// Errors: never thrown; `problem` says why a section present was not used.

#include "journal/verify/DeskReaderFrames.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace carddesk {

struct VerifySettings {
    int readerPort = 0;  // COMn of the reader; 0: verification off
    ReaderFormat format = ReaderFormat::Ascii;
    std::optional<std::uint8_t> delimiter;  // Delimiter=, for the line formats
    std::chrono::seconds timeout{10};
    int baud = 9600;
    QString file;     // the file the section came from; empty when none had one
    QString problem;  // why a section present is not used; empty when none

    bool enabled() const { return readerPort != 0; }
};

// The settings from the text of the user's file and the desk's file (either
// may be empty for a missing file).
VerifySettings VerifySettingsFromTexts(std::string_view userText, const QString &userFile, std::string_view deskText,
                                       const QString &deskFile);

// The settings as the files on this desk hold them now. A file that is not a
// regular file is never opened in a way that could wait; it reads as empty.
VerifySettings ReadVerifySettings();

}  // namespace carddesk
