#pragma once

// Moving the files we save for the user without ever losing one of theirs: a file the user chose
// to replace is replaced whole or not at all, and a finished download reaches its free name
// without replacing anything that got there first. Writing new files goes through the common
// system layer (velnor::create_file, velnor::replace_file).

#include "downloads/names.hpp"
#include "velnor/result.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace downloads {

// A rename that fails with EEXIST instead of replacing what is at `to` (EINVAL where the file
// system cannot promise that).
int rename_no_replace(const char* from, const char* to);

// The system calls a move is made of; tests replace them to make a step fail.
struct FileOps {
    int (*rename)(const char*, const char*) = ::rename;
    int (*unlink)(const char*) = ::unlink;
    int (*rename_new)(const char*, const char*) = rename_no_replace;
    int (*link)(const char*, const char*) = ::link;
};

// Moves a file where the user chose, replacing what is there: a rename, or across volumes a copy
// (contents and permissions) replacing the target whole (velnor::Replacement), and then the
// deletion of the original. False when the file did not end up moved; a copy whose original
// could not be deleted stays at the target.
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, const FileOps& ops = {});

// Moves a file to `to` only where nothing exists yet: EEXIST when something does. A rename where
// the file system can refuse to replace, else a hard link, else (another volume, no links) a copy
// of contents and permissions into a file created exclusively there. The original may be left
// behind when the copy succeeded but it could not be removed.
velnor::Result<void> move_new(
    const std::filesystem::path& from, const std::filesystem::path& to, const FileOps& ops = {});

// Puts a file under the free name of `name` in `folder` (downloads::free_name) with `create`,
// which must fail with an error of the kind Exists rather than replace anything. A name that
// something takes between the search and `create` is passed over for the next free one. The
// path used, or the reason nothing could be created.
velnor::Result<std::filesystem::path> create_free(const std::filesystem::path& folder, const SafeName& name,
    const std::function<velnor::Result<void>(const std::filesystem::path&)>& create);

// Copies everything readable from `from` to `to`; the system's error of a failed read or write.
velnor::Result<void> copy_contents(int from, int to);

} // namespace downloads
