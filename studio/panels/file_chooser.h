#pragma once
// The desktop's file chooser for importing a foreground: zenity, or kdialog
// when zenity is missing, started without a shell and waited for (the studio
// is modal while it is open). Offers the importable stills and movies.
#include <optional>
#include <string>

namespace quil {

// Shown when neither chooser can be started.
inline constexpr const char* kNoFileChooser =
    "No file chooser found. Install zenity or kdialog to import your own foregrounds.";

// The chosen file's path, or nothing when the user cancelled. Throws
// std::runtime_error(kNoFileChooser) when neither program can be run.
std::optional<std::string> chooseForegroundFile();

}  // namespace quil
