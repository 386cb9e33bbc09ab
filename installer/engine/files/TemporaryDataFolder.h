// TemporaryDataFolder.h - the folder into which the installer unpacks its own data for one run, the
// rule that finds a data file beside the program or in that folder, and the extraction of archived
// files and folders (Ogg sounds become WAV files on the way).
#pragma once

#include "engine/base/RUZArchive.h"
#include "engine/base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The folder's path with its trailing '\', built on the first call: "Tarnvale Installer Temporary
// Data - %08x\" inside a new private folder (only the user may enter it) in the user's temporary
// folder, so that no folder made by someone else is ever used. Empty when it could not be made.
std::string TemporaryDataFolder();
// Deletes the folder with its contents and its private parent (at shutdown), and forgets it and the
// folders extracted into it: a later call of TemporaryDataFolder builds a new one.
void DeleteTemporaryDataFolder();

// "InstallCD\Unpack\<language>\<name>" when the archive holds that file, else "InstallCD\Unpack\<name>".
std::string ResolveUnpackName(ArchiveHandle archive, std::string_view name);
// The first existing file of: the program's folder's language subfolder, the program's folder, the
// temporary data folder's language subfolder, the temporary data folder; in native form. The name
// unchanged when none exists.
std::string LocateExternalFile(std::string_view name);

// Writes one archived file to the destination, creating its folder. A destination with the extension
// ogg gets the decoded sound as a WAV file of the same name with the extension wav instead.
Result& ExtractRUZFile(Result& result, ArchiveHandle archive, std::string_view name, std::string_view destination);
// Extracts every file below the prefix of the wrapper's archive (without one, the first open archive)
// into the destination folder, stopping at the first ERROR. A name that would leave the folder (a ".."
// component, a drive or a leading separator) is refused with an ERROR.
Result& ExtractMatchingFiles(Result& result, const RUZArchive& archive, std::string_view prefix,
                             std::string_view destinationFolder);
// Opens the installer data archive named by the product data's Win32_InstallerData (disc name,
// volume label, relative path: beside the source program, else on a disc found or asked for; a
// declined prompt is a CANCEL with an empty message), else by the symbol InternalArchive.
Result& OpenInstallerDataArchive(Result& result, RUZArchive& archive);
// Extracts an archive folder into the temporary data folder. With once, from the installer data
// archive and only the first time per run; without, from the first open archive. An ERROR when the
// temporary data folder could not be made.
Result& ExtractFolderToTemp(Result& result, std::string_view prefix, bool once);

// Decodes Ogg Vorbis data into a complete RIFF/WAVE image of 16-bit samples in `wave`. The decoder
// lives with the file operations, which register it at start-up; until then the call fails with the
// decoder's ERROR form.
using OggDecoder = Result& (*)(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave);
void SetOggDecoder(OggDecoder decoder);
Result& InstallerDecompressOgg(Result& result, const uint8_t* data, uint32_t size, std::vector<uint8_t>& wave);
