// SharedName.cpp - blocks of shared names: one allocation holding the count and the characters.
#include "system/string/SharedName.h"

#include "system/hash/Fnv1a.h"
#include "system/memory/StackedAllocator.h"
#include "system/string/String.h"

#include <cstring>
#include <utility>

namespace Tarnvale {

// The characters, NUL-terminated, follow the count in the same allocation.
struct SharedName::Block {
    std::int32_t count;
    char* Text() { return reinterpret_cast<char*>(this + 1); }
};

SharedName::Block* SharedName::NewBlock(const char* text, std::size_t length) {
    // One allocation carries the count, the characters and the NUL: with a 4-byte count, "abc"
    // takes 4 + 3 + 1 = 8 bytes.
    auto* block = static_cast<SharedName::Block*>(
        Memory::AllocateDefault(static_cast<std::uint32_t>(sizeof(Block) + length + 1)));
    // Starts at 1 for the name being constructed, so copies add to it and nothing else has to
    // claim the block.
    block->count = 1;
    std::memcpy(block->Text(), text, length);
    block->Text()[length] = '\0';
    return block;
}

SharedName::SharedName(const char* text) : block_(NewBlock(text == nullptr ? "" : text, String::Length(text))) {
    text_ = block_->Text();
}

SharedName::SharedName(const std::string& text) : block_(NewBlock(text.c_str(), text.size())) {
    text_ = block_->Text();
}

SharedName SharedName::Borrow(const char* text) {
    // block_ stays null, which marks the text as borrowed: copying counts nothing and Release
    // frees nothing.
    SharedName name;
    name.text_ = text;
    return name;
}

SharedName SharedName::Borrow(const std::string& text) { return Borrow(text.c_str()); }

SharedName::SharedName(const SharedName& other) : text_(other.text_), block_(other.block_) {
    if (block_ != nullptr)
        ++block_->count;
}

// The share moves without touching the count; the source is left null, so its destructor's Release
// finds nothing to give up.
SharedName::SharedName(SharedName&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)), block_(std::exchange(other.block_, nullptr)) {}

// The by-value parameter already holds its own share, so after the swaps its destructor releases
// the old block, and self-assignment works too.
SharedName& SharedName::operator=(SharedName other) noexcept {
    std::swap(text_, other.text_);
    std::swap(block_, other.block_);
    return *this;
}

void SharedName::Release() {
    if (block_ != nullptr && --block_->count == 0)
        Memory::FreeDefault(block_);
    // Cleared so that the destructor, running after an explicit Release, does not drop a second
    // share.
    block_ = nullptr;
    text_ = nullptr;
}

std::uint32_t SharedName::Hash() const {
    return HashStringFnv1a(text_);
}

bool SharedName::Less::operator()(const SharedName& a, const SharedName& b) const {
    return String::Compare(a.text_, b.text_) < 0;
}

} // namespace Tarnvale
