// OpenArchive.h - archive: opens one archive in Execute, optionally checked against a signature key
// and narrowed to a view, and pushes it onto channel 0 or 1 for the repack inputs inside the element.
// Every outcome pushes one entry (null when nothing may be read from it), so the end tag always pops
// this element's own entry.
#pragma once

#include "engine/base/FileOperation.h"
#include "engine/base/RUZArchive.h"

#include <cstdint>
#include <string>
#include <vector>

class OpenArchive : public FileOperation {
public:
    enum Origin : int32_t { kOriginSource = 0, kOriginTarget = 1, kOriginInstaller = 2, kOriginBundle = 3, kOriginRoot = 4 };

    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes);

    // A path and a channel of 0 or 1 are needed.
    Result& Validate(Result& result) override;
    Result& Execute(Result& result) override;

    Result SetOrigin(const char* value);
    Result SetPath(const char* value);
    Result SetChannel(const char* value);
    // "key part 1/key part 2/text", the key parts in hexadecimal; without a second field only the
    // demand for a signature is stored.
    Result SetSignature(const char* value);
    Result SetView(const char* value);
    Result SetOptional(const char* value);

    // Pairs of hexadecimal digits as bytes; an odd last digit is ignored, a character that is not a
    // digit reads as 0.
    static std::vector<uint8_t> HexToBytes(std::string_view text);

private:
    // The signature's verdict; the archive at `resolved` is open. Answers whether it may be used.
    bool CheckSignature(Result& verdict, ArchiveHandle archive, const std::string& resolved,
                        const std::string& native) const;

    std::string path_;
    std::string view_;
    int32_t origin_ = kOriginSource;
    int32_t channel_ = 0;
    bool hasSignature_ = false;
    bool hasKey_ = false; // the signature attribute gives a key: only the strong check can accept
    bool optional_ = false;
    std::vector<uint8_t> keyPart1_;
    std::vector<uint8_t> keyPart2_;
    std::string signatureText_;
};
