// Repack.cpp - the repack element's attributes and phases.
#include "operations/repack/Repack.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"
#include "operations/patch/Buffer.h"
#include "operations/repack/CopyPatchConverter.h"
#include "operations/repack/DeleteMarkerConverter.h"
#include "operations/repack/EmptyFileConverter.h"
#include "operations/repack/OggConverter.h"
#include "operations/repack/PassthroughConverter.h"
#include "operations/repack/PatchConverter.h"
#include "operations/repack/RuzakCopyConverter.h"
#include "operations/repack/WorkingFileTarget.h"

#include "engine/InstallerState.h"
#include "engine/base/MessageFormatting.h"
#include "engine/RepackTarget.h"
#include "engine/text/StringUtilities.h"

#include <cstdlib>

// Turns a script's attribute list into one repack operation and carries it through the phases. The
// attribute tables call the setters, which store inputs, channels, size and converter; Validate
// then fills in what is missing, and the later phases rely on that, since Estimate and Execute use
// the converter without a null check. The converter makes the data, while the current repack
// target, fetched anew from InstallerState in each phase, receives it. A phase that finds no
// target returns an error instead of running.
Result& Repack::Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
{
    // Several spellings share a setter: from, input0 and input0_channel0 all store the first input
    // with channel 0. The suffix picks the archive stack that Execute hands to the converter, so
    // input0_channel1 pairs the first input with stack 1.
    static const AttributeParser<Repack> table{
        {"type", &Repack::SetType},
        {"from", &Repack::SetInput0Channel0},
        {"input0", &Repack::SetInput0Channel0},
        {"input0_channel0", &Repack::SetInput0Channel0},
        {"input0_channel1", &Repack::SetInput0Channel1},
        {"input1", &Repack::SetInput1Channel1},
        {"input1_channel1", &Repack::SetInput1Channel1},
        {"input1_channel0", &Repack::SetInput1Channel0},
        {"to", &Repack::SetTo},
        {"size", &Repack::SetSize},
        {"options", &Repack::SetOptions},
    };
    return CreateAndParse<Repack>(result, operation, attributes, table);
}

template <class C>
Result Repack::SetConverterTo(const char*)
{
    // A converter is set at most once, so a second valid type attribute is an error rather than a
    // silent replacement.
    if (converter_ != nullptr)
        return Result::Error("Can't set multiple converters on a single repack operation! (Repack::SetConverterTo)");
    converter_ = std::make_unique<C>();
    return Result::Ok();
}

Result Repack::SetType(const char* value)
{
    // The converter keywords, matched as written.
    static const AttributeParser<Repack> converters{
        {"raw", &Repack::SetConverterTo<PassthroughConverter>},
        {"emptyfile", &Repack::SetConverterTo<EmptyFileConverter>},
        {"ruzcopy", &Repack::SetConverterTo<RuzakCopyConverter>},
        {"deletemarker", &Repack::SetConverterTo<DeleteMarkerConverter>},
        {"ogg", &Repack::SetConverterTo<OggConverter>},
        {"patch", &Repack::SetConverterTo<PatchConverter>},
        {"copypatch", &Repack::SetConverterTo<CopyPatchConverter>},
    };
    // The keyword is passed both as the name to look up and as the value; the setters it reaches
    // ignore the value. A null becomes an empty string so that the lookup always gets text.
    const char* keyword = value != nullptr ? value : "";
    Result result;
    return converters.Parse(result, *this, keyword, keyword);
}

Result Repack::SetInput(std::string& input, int32_t& channel, int32_t number, const char* value)
{
    channel = number;
    return SetTextAttribute(input, value);
}

Result Repack::SetTo(const char* value)
{
    return SetTextAttribute(to_, value);
}

Result Repack::SetOptions(const char* value)
{
    return SetTextAttribute(options_, value);
}

Result Repack::SetSize(const char* value)
{
    std::string text;
    SetTextAttribute(text, value);
    // A trailing question mark marks the size as approximate: "1200?" gives 1200 with approximate_
    // set, because strtoll stops at the first character that is not a digit.
    approximate_ = !text.empty() && text.back() == '?';
    // Only the low 32 bits are kept, so "-1" becomes 0xFFFFFFFF, which equals kNoSize and is
    // treated as no size at all.
    size_ = static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 10)));
    return Result::Ok();
}

// Writes to result only when there is no target; otherwise the caller's result is left as it was.
// Callers can therefore return result directly after a null.
RepackTarget* Repack::CurrentTarget(Result& result, const char* method)
{
    RepackTarget* target = InstallerState::Get().GetRepackTarget();
    if (target == nullptr)
        result = Result::Error(FormatString("Repack target was unspecified. (Repack::%s)", method));
    return target;
}

Result& Repack::Validate(Result& result)
{
    if (to_.empty())
        to_ = input0_;
    if (converter_ == nullptr)
        converter_ = std::make_unique<PassthroughConverter>();
    // Counted after the default converter is in place, so the check always has a converter to ask.
    // Each non-empty input counts as one, whichever of the two it is.
    const int inputs = (input0_.empty() ? 0 : 1) + (input1_.empty() ? 0 : 1);
    if (!converter_->AcceptsInputs(inputs))
        return result = Result::Error(FormatString("Converter for \"%s\" cannot take %d input(s). (Repack::Validate)",
                                                   ToNativePath(input0_).c_str(), inputs));
    // Comes last because it is only a warning: by now the output name and converter are settled,
    // and Estimate has its own branch for a missing size.
    if (size_ == kNoSize)
        return result = Result::Warning(
                   FormatString("No size was given for \"%s\". (Repack::Validate)", ToNativePath(input0_).c_str()));
    return result = Result::Ok();
}

Result& Repack::Estimate(Result& result)
{
    RepackTarget* target = CurrentTarget(result, "ConflictCheck");
    if (target == nullptr)
        return result;
    // Without this branch kNoSize would be multiplied as a real size of almost 4 GiB. The
    // operation counts as a token weight and one byte instead.
    if (size_ == kNoSize) {
        progressWeight = 1.0f;
        bytesNeeded = 1;
    } else {
        // The product is truncated toward zero and then cut to 32 bits, through a 64-bit integer so
        // that a product past 32 bits is not an out-of-range conversion.
        const double bytes = double(converter_->SizeFactor()) * double(size_) * double(target->SizeFactor());
        // With a size of 1001, a converter factor of 1 and a target factor of 0.5, the product
        // 500.5 becomes 500 bytes.
        bytesNeeded = static_cast<uint32_t>(static_cast<uint64_t>(bytes));
        progressWeight = static_cast<float>(double(converter_->CostFactor()) * double(size_) * double(target->CostFactor()));
    }
    return result = Result::Ok();
}

Result& Repack::ConflictCheck(Result& result)
{
    RepackTarget* target = CurrentTarget(result, "ConflictCheck");
    return target != nullptr ? target->ConflictCheck(result, to_) : result;
}

Result& Repack::Preflight(Result& result)
{
    RepackTarget* target = CurrentTarget(result, "RepackEngine");
    return target != nullptr ? target->Preflight(result, to_) : result;
}

Result& Repack::Execute(Result& result)
{
    RepackTarget* target = CurrentTarget(result, "RepackEngine");
    if (target == nullptr)
        return result;
    const InstallerState& state = InstallerState::Get();
    // The channels become archive stacks only here, at run time, so the converter sees the
    // archives that are open when the element executes.
    converter_->Repack(result, *target, input0_, state.GetArchiveStack(channel0_), input1_,
                       state.GetArchiveStack(channel1_), to_, options_, size_, approximate_);
    // Runs whether or not the converter succeeded, so a failed element does not hold on to the
    // shared buffers.
    ReleaseRepackBuffers();
    // A working file left empty would replace the file at the commit (the engine goes on after a
    // failure inside a nonfatal section): an output that was not written keeps what the path held.
    if (const auto* files = dynamic_cast<const WorkingFileTarget*>(target)) {
        const Result withdrawn = files->WithdrawUnwritten(to_);
        // The withdrawal's result replaces the converter's only when its level is higher, so an
        // earlier, equally severe message is kept.
        if (withdrawn.level > result.level)
            result = withdrawn;
    }
    return result;
}

std::string Repack::Subject() const
{
    const RepackTarget* target = InstallerState::Get().GetRepackTarget();
    // The cast also yields null when there is no target, so the subject is then empty, as it is
    // for a target that does not write working files.
    return dynamic_cast<const WorkingFileTarget*>(target) != nullptr ? WorkingFileTarget::FullPath(to_) : std::string();
}

Result& Repack::Postflight(Result& result)
{
    RepackTarget* target = CurrentTarget(result, "RepackEngine");
    return target != nullptr ? target->Postflight(result, to_) : result;
}
