// PatchLists.h - the plain-text lists of the patch archive: which game files the patch replaces,
// removes, reverts, patches on disk or treats specially.
//
// Every list is read whole from the open archives, highest priority first. Lines end in CR, LF or
// CR LF; a line of 0 or 1 characters is skipped; fields are separated by ';'. A path that the install
// will write, delete or run must name one file inside the game folder: an absolute path, a drive, ':'
// or a ".." component, a part that Windows would shorten (a trailing dot or blank), a NUL and a second
// spelling of a listed name are each an ERROR that says which, naming the list, the line and the
// line's text as written.
#pragma once

#include "generator/GeneratorState.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Calls visit(line, number) for every line of the text of two characters or more, numbered from 1; a
// line ends at CR, LF or CR LF (a NUL stays in the line). Stops at, and answers, the first ERROR of visit.
Result ForEachListLine(const std::vector<uint8_t>& text, const std::function<Result(std::string_view line, uint32_t number)>& visit);
// Makes the text of the patch file `name` UTF-8 text as its lines are read: an editor's mark of UTF-8
// at its start (EF BB BF) is no part of the first line and is dropped; a text in UTF-16 (with its mark,
// or an ASCII character beside a NUL at its start) is an ERROR that says so.
Result TakeListEncoding(std::vector<uint8_t>& text, const char* name);
// SUCCESS for an empty path and for one that stays inside the game folder; otherwise the ERROR that
// says what is wrong with the path and names it, the line and the list.
Result CheckGamePath(std::string_view path, std::string_view listName, uint32_t line);

// Reads patch.lst, the expansion-only lists, revert.lst, hdfiles.lst, ebhtest.lst and optional.lst in
// this order; stops at the first ERROR. The containers keep what was read before a failure.
Result ReadPatchListFiles(PatchFileMap& patchFiles, bool useLocale, int32_t expansionLevel, HDFileMap& hdFiles,
                          TestFileMap& testFiles, UninstallSkipNames& skipNames);
// Reads delete.lst.
Result ReadDeleteList(DeleteList& deleteList);

Result ReadPatchList(PatchFileMap& patchFiles, bool useLocale);
Result ReadExpansionOnlyLists(PatchFileMap& patchFiles, int32_t expansionLevel);
// List 1 is "expansiononly.lst", list 2 "duskmooronly.lst"; a list that cannot be read removes nothing.
Result ApplyExpansionOnlyList(PatchFileMap& patchFiles, int32_t list);
Result ReadRevertList(PatchFileMap& patchFiles, bool useLocale);
Result ReadHDFileList(PatchFileMap& patchFiles, bool useLocale, HDFileMap& hdFiles, UninstallSkipNames& skipNames);
Result ReadEbhTestList(bool useLocale, TestFileMap& testFiles);
Result ReadOptionalList(PatchFileMap& patchFiles);
