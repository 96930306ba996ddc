#pragma once
// The studio's per-user library store: the user's favourite keys and saved
// presets, kept in one JSON file per user,
//   $XDG_CONFIG_HOME/com.quillane.studio.library.json  (default ~/.config/...),
// an object whose member "favorites" is an array of strings (favourite keys in
// the order they were added) and "presets" an object from preset name to
// preset text. Other members are kept as they are.
//
// Every access holds an exclusive advisory lock (flock) on the file beside the
// store named like it with ".lock" appended, so processes sharing the store
// take turns; a change is a read-modify-write under that lock, so two studios
// changing favourites at once lose nothing. A change is written to the file
// named like the store with ".tmp" appended in the same folder, synced,
// renamed over the store and the folder synced: a crash at any moment leaves
// either the old store or the new one, never a partial one.
//
// A store that exists but is not a JSON object is never overwritten: it is
// renamed aside (the store's name + ".broken-" + UTC time, e.g.
// ".broken-20261217T103326Z") and the reader gets an empty library and a
// notice naming the kept file. An absent store, or an absent or unreadable
// member, reads as empty. Only regular files are opened.
//
// Blocking file I/O: call from one thread of the UI (or any thread that may
// wait for another process's short write).
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quil {

struct LibraryContents {
    std::vector<std::string> favorites;          // favourite keys, oldest first
    std::map<std::string, std::string> presets;  // preset name -> preset text
};

struct LibraryRead {
    LibraryContents contents;
    // Empty, or a sentence for the user: the store was damaged and kept
    // aside, or it cannot be read at all.
    std::string notice;
};

// $XDG_CONFIG_HOME (when set to an absolute path) or $HOME/.config (the
// account's home folder when HOME is not set), + "/com.quillane.studio.library.json".
// Reads the environment; changes nothing.
std::string libraryStorePath();

// The library at `path`. Creates the folder and the lock file when missing;
// a damaged store is renamed aside as above (reported in `notice`). Throws
// std::runtime_error("Cannot open the library: " + reason) only when the lock
// cannot be had (the folder cannot be created or written).
LibraryRead readLibrary(const std::string& path);

// Reads the library at `path`, lets `change` edit it, and writes the result
// when it differs, all under one hold of the lock. `change` should only edit
// its argument: it runs under the lock, so other processes wait for it.
// Members the store holds and LibraryContents does not (unknown members,
// presets whose value is not text) survive unless `change` replaces them.
// Returns what is now stored, with the notice as readLibrary gives it.
// Throws std::runtime_error with:
//   "Cannot open the library: " + reason    no lock (as readLibrary);
//   "Cannot save the library: " + reason    writing or renaming failed (the
//                                           old store is left as it was), or
//                                           the store exists but cannot be
//                                           read, so it must not be replaced.
// An exception thrown by `change` passes through with nothing written.
LibraryRead changeLibrary(const std::string& path, const std::function<void(LibraryContents&)>& change);

}  // namespace quil
