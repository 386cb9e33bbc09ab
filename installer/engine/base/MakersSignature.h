// MakersSignature.h - the check of an archive against this build's own strong key and text, the
// signature of the game's maker: the patch archive's is begun when start-up opens it and taken
// before anything read from it acts; an archive element that asks for the same check of the same
// file takes that verdict instead of reading the file again.
#pragma once

#include "engine/base/RUZArchive.h"
#include "engine/base/Result.h"

#include "packages/ruzak/KFile.h"

#include <cstdint>
#include <string>
#include <vector>

// What one check found: whether the strong signature verifies with the build's key and text, whether
// a strong block is there at all, and from the same read the digest of the whole file that holds the
// archive. The weak signature, which can be forged, is not checked.
struct MakersSignatureVerdict {
    bool verified = false;
    bool strongBlock = false;
    Tarnvale::KFileHostDigest host;
};

// Begins the check of the archive open at `path` on a thread of its own, so that its files are read
// meanwhile (through the path's checked unit, when it was opened with checked reads, which holds
// those reads to what the check read). A check begun earlier for the path is dropped.
void BeginMakersSignatureCheck(ArchiveHandle archive, const std::string& path);
// Waits for the verdict of the check begun for `path` and keeps it; null when none was begun.
const MakersSignatureVerdict* TakeMakersSignatureVerdict(const std::string& path);
// The verdict kept for `path` when the check asked for, by its key parts and text, is the build's own;
// null otherwise (the caller then checks the file itself).
const MakersSignatureVerdict* FindMakersSignatureVerdict(const std::string& path, const std::vector<uint8_t>& modulus,
                                                         const std::vector<uint8_t>& exponent,
                                                         const std::string& text);
// Drops every verdict and stops the checks still running.
void ForgetMakersSignatureVerdicts();
// Checks the archive at once and keeps no verdict: for an archive whose checked unit is not held
// between its opens, so that each open is checked again.
MakersSignatureVerdict CheckMakersSignature(ArchiveHandle archive);

// Whether a refusal only warns and lets the run go on (--weaksignaturecheck); start-up sets it.
void SetMakersSignatureOnlyWarns(bool onlyWarn);
// The refusal of an archive that is not signed by the game's maker, in the program's own words (the
// archive's texts are not to be trusted): an ERROR, or a WARNING when refusals only warn. One that
// carries a strong signature block may have been damaged since it was signed, which it then says.
Result NotSignedByTheMaker(const std::string& path, const MakersSignatureVerdict* verdict);
