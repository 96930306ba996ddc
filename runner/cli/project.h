#pragma once
// Parameter values from the command line and in project files.
//
// An edit ("name=value", as `--set` gives it) changes a parameter the way a
// user does in a host: the value is set at the host's current time (a key when
// the parameter is animated) and the plug-in receives instance-changed with
// "OfxChangeUserEdited", so its own reactions run.
//
// A project is a JSON object whose "params" member maps each parameter name,
// in definition order, to its value (a number for doubles; an integer for
// integers, booleans and choices, the choice as its option index; a string for
// strings), or, when the parameter is animated, to its keys as a list of
// [time, value] pairs in time order (read in any order; of two keys at one
// time the later in the list counts). Push buttons, groups and pages hold no
// value and are left out; hidden parameters (the track text in "trackData")
// are kept like any other. Strings are kept byte for byte; numbers are written
// in the shortest form that reads back to the same double, independent of the
// locale.
#include <string>
#include <vector>

#include "runner/host/host.h"

namespace quil::runner {

struct ParamEdit {
    std::string name;
    std::string value;
};

// Splits "name=value" at its first '='. Throws std::runtime_error(
// "--set takes name=value, not \"TEXT\".") when there is no '=' or no name.
ParamEdit parseEdit(const std::string& text);

// The value `text` stands for as a value of parameter `name`:
//   double: a decimal number ("0.5", "1e-3"; '.' as decimal point, whatever the
//           locale), within the parameter's range;
//   integer: a whole number within the range;
//   boolean: 1, 0, true, false, on, off, yes, no;
//   choice: an option's label ("Screen"; exact, else ignoring case when that
//           matches one option only) or its index (0 for the first);
//   string: the text as it is.
// Throws std::runtime_error with the reason, e.g. "Unknown parameter \"x\".",
// "layer1Blur takes a number, not \"abc\".", "layer1Blur 200 is outside its
// range 0 to 160.", "layer1BlendMode has no option \"Glow\" (options: 0
// \"Normal\", 1 \"Multiply\", ...).", "reload is a push button and holds no
// value.".
Value editValue(const Host& host, const std::string& name, const std::string& text);

// Applies the edit as a user edit. Throws std::runtime_error as editValue does,
// and "The plug-in refused the edit name=value: MESSAGE" when its
// instance-changed action fails.
void applyEdit(Host& host, const ParamEdit& edit);

// The instance's parameter values as project text (two-space indented JSON and
// a final newline).
std::string projectText(const Host& host);

// The same, rewriting the project `previous` (its text; `source` names it in
// errors): what the instance does not own is kept, namely every top-level
// member other than "params" and the parameters the instance does not have (a
// user's notes, parameters of a later version). The kept parameters follow the
// instance's, then the kept members follow "params"; member names are sorted
// within them, as JSON gives objects no order. Throws applyProjectText's
// errors for a `previous` that is not a project.
std::string projectText(const Host& host, const std::string& previous, const std::string& source);

// Project files are at most 16 MB and nest arrays and objects at most 64
// levels deep (the file itself being the first).
//
// Sets the instance's parameters from project text as a host restores a
// project: host-side, without instance-changed. `source` names the text in
// errors. Parameters the instance does not have are skipped and returned as
// warnings ("Project P: unknown parameter \"x\" ignored."). Throws
// std::runtime_error("Project P is not valid JSON: DETAIL") (also for a number
// beyond the range of a double), "Project P is larger than 16 MB.", "Project P
// nests arrays and objects deeper than 64 levels.", "Project P has no
// \"params\" object.", "Project P: NAME needs a number." (an integer, a string,
// keyframes as [time, value] pairs, ...) before changing anything.
std::vector<std::string> applyProjectText(Host& host, const std::string& text, const std::string& source);

// Reads a project file and applies it. Throws std::runtime_error("Cannot read
// project P: REASON.") and applyProjectText's errors; a file past the size
// limit is refused before it is read.
std::vector<std::string> loadProject(Host& host, const std::string& path);

// Writes the instance's parameters to the project file `path` atomically,
// keeping what projectText(host, previous, path) keeps of the file there, if
// any. Throws loadProject's errors for an existing file that is not a project
// (it is left as it is), projectText's, and writeFileAtomically's.
void saveProject(const Host& host, const std::string& path);

// Writes `text` to `path` atomically (new temporary file, fsync, rename; see
// temporary_file.h). Throws std::runtime_error("Cannot write PATH: REASON.").
void writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace quil::runner
