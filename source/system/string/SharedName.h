// SharedName.h - reference-counted immutable text, or a borrowed view of text owned elsewhere.
//
// The count is plain (not interlocked) arithmetic: one name's block is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tarnvale {

class SharedName {
public:
    SharedName() = default; // a null text, which sorts before every other
    // A new block holding a copy of the text (a null text gives an empty one).
    explicit SharedName(const char* text);
    explicit SharedName(const std::string& text);
    // No block: refers to the caller's text, which must outlive the name and its copies.
    static SharedName Borrow(const char* text);
    static SharedName Borrow(const std::string& text);

    // Copies share the block (or borrow the same text).
    SharedName(const SharedName& other);
    SharedName(SharedName&& other) noexcept;
    SharedName& operator=(SharedName other) noexcept;
    ~SharedName() { Release(); }

    SharedName Copy() const { return *this; }
    // Gives up this name's share, freeing the block with the last one; the name becomes null.
    void Release();

    const char* GetText() const { return text_; }
    // FNV-1a of the text (a null text hashes as the empty one), for hash maps of names.
    uint32_t Hash() const;

    // Byte-wise (unsigned) order of the texts; null first; the same pointer is equal.
    struct Less {
        bool operator()(const SharedName& a, const SharedName& b) const;
    };

private:
    struct Block; // {count, characters}
    static Block* NewBlock(const char* text, std::size_t length);

    const char* text_ = nullptr;
    Block* block_ = nullptr;
};

} // namespace Tarnvale
