// Tests of the setter kinds, the three Create shapes and attribute parsing on the real classes.
#include "OperationsFixture.h"

#include "operations/AttributeSetters.h"
#include "operations/CreateShapes.h"
#include "operations/EndNonfatal.h"
#include "operations/FinishInstall.h"
#include "operations/paths/CloseArchive.h"
#include "operations/paths/CloseBasePath.h"
#include "operations/paths/CloseCD.h"
#include "operations/paths/CloseSourcePath.h"
#include "operations/paths/CloseTargetPath.h"
#include "operations/paths/OpenBasePath.h"
#include "operations/paths/OpenSourcePath.h"
#include "operations/repack/CloseRepackTarget.h"

#include <gtest/gtest.h>

#include <climits>

using OperationsTest::OperationsFixture;

namespace {

// One member per setter kind, each set through its kind's function.
class SetterProbe : public FileOperation {
public:
    // Validate and Execute only set the result to Ok, so whatever a test sees in a probe comes
    // from attribute parsing alone.
    Result& Validate(Result& result) override { return result = Result::Ok(); }
    Result& Execute(Result& result) override { return result = Result::Ok(); }

    // Takes the same three arguments as the factories of the real operations, so the probe goes
    // through the shared parsing code as they do. The probe is handed back even when a setter
    // refuses its value, and the tests for refused values rely on that.
    static Result& Create(Result& result, std::unique_ptr<FileOperation>& operation, const char* const* attributes)
    {
        // Built on the first call and shared by every later probe. It holds member pointers, not a
        // probe, so one table serves them all.
        static const AttributeParser<SetterProbe> table{
            {"text", &SetterProbe::SetText},
            {"product", &SetterProbe::SetProduct},
            {"flag", &SetterProbe::SetFlag},
            {"number", &SetterProbe::SetNumber},
            {"type", &SetterProbe::SetType},
            {"conflict", &SetterProbe::SetConflict},
            {"uninstall", &SetterProbe::SetUninstall},
            {"warning", &SetterProbe::SetWarning},
            {"version", &SetterProbe::SetVersion},
        };
        return CreateAndParse<SetterProbe>(result, operation, attributes, table);
    }

    Result SetText(const char* value) { return SetTextAttribute(text, value); }
    Result SetProduct(const char* value) { return SetProductTextAttribute(product, value); }
    Result SetFlag(const char* value) { return SetFlagAttribute(flag, value); }
    Result SetNumber(const char* value) { return SetNumberAttribute(number, value); }
    Result SetType(const char* value)
    {
        // Matching is exact, including case: "folder" gives 1, while "Folder" is refused.
        static const KeywordTable types = KeywordTable::Build({{"file", 0}, {"folder", 1}});
        // The %s receives the refused value as it was written, and {ContactTechSupport} is
        // replaced when the message is formed; the fixture shows it as <ContactTechSupport>.
        return SetKeywordAttribute(type, value, types, "Unrecognized type \"%s\". {ContactTechSupport} (SetterProbe::SetType)",
                                   MessageForm::Localized);
    }
    Result SetConflict(const char* value) { return SetConflictAttribute(conflict, value); }
    Result SetUninstall(const char* value) { return SetUninstallAttribute(uninstall, value); }
    // The level is fixed here, so the attribute supplies only the message text.
    Result SetWarning(const char* value) { return SetFailureLevelAttribute(warning, ResultLevel::WARNING, value); }
    Result SetVersion(const char* value) { return SetVersionPairAttribute(major, minor, value); }

    std::string text;
    std::string product;
    bool flag = false;
    int32_t number = 0;
    // 7 is not a value in the keyword table, so a member still holding 7 proves that a refused
    // keyword wrote nothing.
    int32_t type = 7;
    ConflictResolution conflict;
    UninstallInfo uninstall;
    Result warning;
    uint32_t major = 0;
    uint32_t minor = 0;
};

class AttributeParsingTest : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        // Gives the tests a symbol that is also a digit: "{Two}" can only read as 2 if expansion
        // happens before the number is parsed.
        Symbols::Get().SetDefaultSymbol("Two", "2");
        // Expands to a valid location keyword, so refusing "{Where}" shows that locations are not
        // expanded at all.
        Symbols::Get().SetDefaultSymbol("Where", "user");
    }
    // A SetterProbe made from one attribute.
    SetterProbe Made(const char* name, const char* value, Result* result = nullptr)
    {
        // Attributes are a flat list of name and value pointers, ended by a null in the place of a
        // name.
        const char* const attributes[] = {name, value, nullptr};
        Result parsed;
        std::unique_ptr<FileOperation> operation;
        SetterProbe::Create(parsed, operation, attributes);
        if (result != nullptr)
            *result = parsed;
        EXPECT_NE(operation, nullptr);
        // The probe is moved out because the operation that owns it is destroyed on return. The
        // cast needs no check, as SetterProbe::Create makes no other class.
        return std::move(static_cast<SetterProbe&>(*operation));
    }
    // The list's operation at the index as a T; null when it is another class.
    template <class T>
    static T* OpAt(size_t index)
    {
        const auto& ops = InstallerEngine::Get().GetOps();
        // An index past the end also gives null, so a test's single null check covers both a
        // missing operation and one of another class.
        return index < ops.size() ? dynamic_cast<T*>(ops[index].get()) : nullptr;
    }
};

} // namespace

TEST_F(AttributeParsingTest, FlagsAndNumbersReadAsAtoiAfterExpansion)
{
    // A flag is true when its number is not zero, which makes "yes" and "true" false. In " -7x"
    // the blank is skipped and reading stops at the x, giving -7. 99999999999 is above INT32_MAX
    // and is held at that limit.
    const struct {
        const char* value;
        bool flag;
        int32_t number;
    } cases[] = {
        {"1", true, 1},     {"{Two}", true, 2}, {"yes", false, 0},  {"true", false, 0},
        {"", false, 0},     {"0", false, 0},    {" -7x", true, -7}, {"99999999999", true, INT32_MAX},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(Made("flag", each.value).flag, each.flag) << each.value;
        EXPECT_EQ(Made("number", each.value).number, each.number) << each.value;
    }
}

TEST_F(AttributeParsingTest, TextKindsExpandThroughTheirOwnTable)
{
    InstallerProductData::Get().SetSymbol("ProductName", "Emberholt");
    Symbols::Get().SetDefaultSymbol("OnlyScript", "script");
    // A name the script symbols lack stays in the text, braces included.
    EXPECT_EQ(Made("text", "{Two}\\{Nope}").text, "2\\{Nope}");
    // OnlyScript is defined among the script symbols but not in the product data, so here it
    // becomes nothing and only the blank before it remains.
    EXPECT_EQ(Made("product", "{ProductName} {OnlyScript}").product, "Emberholt ");

    const SetterProbe warning = Made("warning", "Need {Two} discs");
    EXPECT_EQ(warning.warning.level, ResultLevel::WARNING);
    EXPECT_EQ(warning.warning.message, "Need 2 discs");

    // Both halves are read as hexadecimal after expansion: "1a,{Two}F" becomes "1a,2F", so major
    // is 0x1a (26) and minor is 0x2f (47).
    EXPECT_EQ(Made("version", "1a,{Two}F").major, 0x1au);
    EXPECT_EQ(Made("version", "1a,{Two}F").minor, 0x2fu);
    // Without a comma the whole value is the major number and minor is 0.
    const SetterProbe half = Made("version", "ff");
    EXPECT_EQ(half.major, 0xffu);
    EXPECT_EQ(half.minor, 0u);
}

TEST_F(AttributeParsingTest, KeywordConflictAndUninstallKindsReportWhatTheyRefuse)
{
    Result result;
    EXPECT_EQ(Made("type", "folder", &result).type, 1);
    EXPECT_EQ(result.level, ResultLevel::SUCCESS);
    EXPECT_EQ(Made("type", "Folder", &result).type, 7);
    EXPECT_EQ(result.message, "Unrecognized type \"Folder\". <ContactTechSupport> (SetterProbe::SetType)");

    // The strategy is the part before the slash; the part after it may hold a symbol and does not
    // disturb the match.
    EXPECT_EQ(Made("conflict", "replace/{Two}", &result).conflict.GetStrategy(), ConflictStrategy::replace);
    EXPECT_EQ(result.level, ResultLevel::SUCCESS);
    Made("conflict", "bogus", &result);
    EXPECT_EQ(result.level, ResultLevel::ERROR);

    EXPECT_EQ(Made("uninstall", "skip", &result).uninstall.GetType(), UninstallType::skip);
    Made("uninstall", "gone", &result);
    EXPECT_EQ(result.message, "Unrecognized uninstall type \"gone\". <ContactTechSupport> (UninstallInfo::SetUninstallType)");
}

TEST_F(AttributeParsingTest, LocationKeywordsAreMatchedAsWritten)
{
    // Wrong case, a symbol, a leading blank and a trailing blank: each would match "user" if the
    // value were folded, expanded or trimmed first.
    for (const char* written : {"User", "{Where}", " user", "user "}) {
        const Result result = Parse(std::string("<source location=\"") + written + "\"/>");
        EXPECT_EQ(result.level, ResultLevel::ERROR) << written;
        EXPECT_EQ(result.message, std::string("Unrecognized location \"") + written +
                                      "\". (OpenSourceOrTargetPath::SetLocation)");
        // The failed element still puts its operation in the list, with the location left at its
        // initial value.
        ASSERT_NE(OpAt<OpenSourcePath>(0), nullptr) << written;
        EXPECT_EQ(OpAt<OpenSourcePath>(0)->GetLocation(), OpenSourceOrTargetPath::kLocationNone);
    }

    // Given twice, first valid, then not: the first value stays and the element fails.
    const char* const twice[] = {"location", "user", "destination", "nowhere", nullptr};
    Result result;
    std::unique_ptr<FileOperation> operation;
    // Both attribute names end in SetLocation, as the message shows. "user" is stored first, and
    // the refusal of "nowhere" does not clear it.
    OpenSourcePath::Create(result, operation, twice);
    EXPECT_EQ(result.message, "Unrecognized location \"nowhere\". (OpenSourceOrTargetPath::SetLocation)");
    EXPECT_EQ(static_cast<OpenSourcePath&>(*operation).GetLocation(), OpenSourceOrTargetPath::kLocationUser);
}

TEST_F(AttributeParsingTest, UnknownAttributesFailButTheOperationKeepsTheRest)
{
    // The unknown attribute stands before path, so a path that is set proves parsing goes on after
    // the failure.
    Result result = Parse("<base bogus=\"1\" path=\"C:\\Data\\{Nope}\\\"/>");
    EXPECT_EQ(result.level, ResultLevel::ERROR);
    EXPECT_EQ(result.message, "Unrecognized attribute \"bogus\". (AttributeParser::Parse)");
    ASSERT_NE(OpAt<OpenBasePath>(0), nullptr);
    EXPECT_EQ(OpAt<OpenBasePath>(0)->GetPath(), "C:\\Data\\{Nope}\\");

    // With two unknown attributes the later one replaces the earlier in the result, so the message
    // names "two" and not "one".
    result = Parse("<base one=\"1\" path=\"x\" two=\"2\"/>");
    EXPECT_EQ(result.message, "Unrecognized attribute \"two\". (AttributeParser::Parse)");
}

TEST_F(AttributeParsingTest, StartTagsWithoutAttributesRefuseAnyAndCreateNothing)
{
    // These elements take no attributes, so even an empty value is refused, and the message does
    // not name the attribute.
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"<multipass_install x=\"1\"></multipass_install>",
         "Unrecognized attribute. <ContactTechSupport> (BeginInstall::Create)"},
        {"<nonfatal x=\"\"></nonfatal>", "Unrecognized attribute. <ContactTechSupport> (BeginNonfatal::Create)"},
        {"<pass x=\"1\"/>", "Unrecognized attribute. <ContactTechSupport> (OpenPass::Create)"},
    };
    for (const auto& each : cases) {
        const Result result = Parse(each.script);
        EXPECT_EQ(result.level, ResultLevel::ERROR) << each.script;
        EXPECT_EQ(result.message, each.message);
        // Only the end tag's operation (none for pass) is in the list.
        for (const auto& operation : InstallerEngine::Get().GetOps())
            EXPECT_TRUE(dynamic_cast<FinishInstall*>(operation.get()) != nullptr ||
                        dynamic_cast<EndNonfatal*>(operation.get()) != nullptr)
                << each.script;
    }
}

TEST_F(AttributeParsingTest, EndTagsIgnoreAttributes)
{
    const char* const attributes[] = {"stray", "1", nullptr};
    for (OperationFactory factory : {&FinishInstall::Create, &EndNonfatal::Create, &CloseArchive::Create,
                                     &CloseCD::Create, &CloseBasePath::Create, &CloseRepackTarget::Create,
                                     &CloseSourcePath::Create, &CloseTargetPath::Create}) {
        // Starting from an error shows that each factory sets the result itself; one that left it
        // untouched would return "stale" and fail the check below.
        Result result = Result::Error("stale");
        std::unique_ptr<FileOperation> operation;
        EXPECT_EQ(factory(result, operation, attributes).level, ResultLevel::SUCCESS);
        EXPECT_NE(operation, nullptr);
    }
}
