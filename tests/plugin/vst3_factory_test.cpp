// The VST3 modules as a host first sees them: loaded from the build tree with dlopen, entered
// through ModuleEntry and GetPluginFactory, and described through the VST3 interfaces.
#include "ModuleExpectations.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstring>

using namespace ModuleExpectations;
using namespace Steinberg;

namespace
{
using ModuleEntryFunction = bool (*)(void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = IPluginFactory* (*)();

/** A class identifier as four 32-bit words in the usual VST3 notation. */
std::string classIdText(const TUID id)
{
    // 40 bytes hold four 8-digit words, three spaces and the terminator, 36 in all.
    char text[40];
    const auto* bytes = reinterpret_cast<const unsigned char*>(id);
    std::array<std::uint32_t, 4> words{};
    // Reads each group of four bytes most significant first, so the bytes 12 34 56 78 become the
    // word 12345678 whatever the machine's byte order.
    for (int word = 0; word < 4; ++word)
        for (int byte = 0; byte < 4; ++byte)
            words[static_cast<size_t>(word)] =
                (words[static_cast<size_t>(word)] << 8) | bytes[word * 4 + byte];
    std::snprintf(text, sizeof(text), "%08X %08X %08X %08X", words[0], words[1], words[2], words[3]);
    return text;
}

std::string hex(std::uint32_t value)
{
    // Eight zero-padded hex digits for a 32-bit code, plus the terminator.
    char text[12];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

/** One module, loaded, entered and with its factory, released in reverse order. */
class LoadedModule
{
public:
    // On any failure, error says why and the constructor stops early with factory still null.
    // Callers check factory, or only handle when loading alone is being tested.
    explicit LoadedModule(const char* path)
    {
        // RTLD_NOW: a module with an unresolved symbol must fail here, not later inside a host.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }
        auto entry = reinterpret_cast<ModuleEntryFunction>(dlsym(handle, "ModuleEntry"));
        exitFunction = reinterpret_cast<ModuleExitFunction>(dlsym(handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(handle, "GetPluginFactory"));
        // All three exports are required; a module missing one counts as failed even though it
        // loaded.
        if (entry == nullptr || exitFunction == nullptr || getFactory == nullptr)
        {
            error = "missing entry point";
            return;
        }
        // entered keeps ModuleEntry's result so that the destructor calls ModuleExit only after a
        // successful entry; the factory is fetched either way.
        entered = entry(handle);
        factory = getFactory();
    }

    // Releases the factory before calling ModuleExit, the reverse of the order in which they were
    // obtained.
    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            exitFunction();
        // The module stays mapped: the framework's threads may outlive the factory, as in hosts.
    }

    void* handle = nullptr;
    bool entered = false;
    ModuleExitFunction exitFunction = nullptr;
    IPluginFactory* factory = nullptr;
    std::string error;
};
} // namespace

class Vst3FactoryTest : public ::testing::TestWithParam<Edition>
{
};

// dlsym returns null for a symbol the module does not export, so each listed internal name, the
// VST2 entry point included, must be hidden from a VST3 host.
TEST_P(Vst3FactoryTest, ExportsOnlyTheFrameworkEntryPoints)
{
    const auto& edition = GetParam();
    LoadedModule module(edition.vst3Binary);
    ASSERT_NE(module.handle, nullptr) << module.error;
    // The framework's ModuleEntry must report success.
    EXPECT_TRUE(module.entered);
    for (const char* internal :
         {"createPluginFilter", "_Z13areEquivalentRK14RoomParametersS1_", "VSTPluginMain"})
        EXPECT_EQ(dlsym(module.handle, internal), nullptr) << internal << " is visible to the host";
}

TEST_P(Vst3FactoryTest, FactoryAndClassInformation)
{
    const auto& edition = GetParam();
    LoadedModule module(edition.vst3Binary);
    ASSERT_NE(module.factory, nullptr) << module.error;

    PFactoryInfo factoryInfo;
    // The factory must report the vendor strings below, with Unicode as its only flag.
    ASSERT_EQ(module.factory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Halvorsk");
    EXPECT_STREQ(factoryInfo.url, "https://halvorsk.example");
    EXPECT_STREQ(factoryInfo.email, "");
    EXPECT_EQ(factoryInfo.flags, PFactoryInfo::kUnicode);

    // queryInterface adds a reference to the returned IPluginFactory2, which is released at the
    // end of the test.
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(module.factory->queryInterface(IPluginFactory2_iid, reinterpret_cast<void**>(&factory2)),
              kResultOk);
    ASSERT_NE(factory2, nullptr);

    // The last two words of every class id: the manufacturer code and the edition's code, each as
    // eight hex digits.
    const std::string codes = hex(manufacturerCode) + " " + hex(edition.pluginCode);
    struct ExpectedClass
    {
        const char* category;
        std::string classId;
    };
    // The framework of this build registers the component and the controller; a compatibility
    // class comes only with later framework versions.
    const std::vector<ExpectedClass> expected{{"Audio Module Class", "ABCDEF01 9182FAEB " + codes},
                                              {"Component Controller Class", "ABCDEF01 1234ABCD " + codes}};
    // The count must match before expected is indexed below.
    ASSERT_EQ(module.factory->countClasses(), static_cast<int32>(expected.size()));
    for (int32 index = 0; index < module.factory->countClasses(); ++index)
    {
        SCOPED_TRACE(expected[static_cast<size_t>(index)].category);
        PClassInfo2 info;
        ASSERT_EQ(factory2->getClassInfo2(index, &info), kResultOk);
        EXPECT_STREQ(info.category, expected[static_cast<size_t>(index)].category);
        EXPECT_EQ(classIdText(info.cid), expected[static_cast<size_t>(index)].classId);
        EXPECT_STREQ(info.name, edition.pluginName);
        EXPECT_STREQ(info.vendor, "Halvorsk");
        EXPECT_STREQ(info.version, "0.2");
        EXPECT_STREQ(info.sdkVersion, "VST 3.7.2");
        EXPECT_STREQ(info.subCategories, "Fx|Reverb|Spatial");
        // No class flags are set, and a host may create any number of instances.
        EXPECT_EQ(info.classFlags, 0u);
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    }
    factory2->release();
}

TEST_P(Vst3FactoryTest, ComponentOffersTheProcessorLinkInterface)
{
    // The framework's controller finds the processor behind the component through this
    // interface; its identifier carries the manufacturer and plug-in codes as well.
    const auto& edition = GetParam();
    LoadedModule module(edition.vst3Binary);
    ASSERT_NE(module.factory, nullptr) << module.error;
    PClassInfo componentInfo;
    // Class 0 is the component, as FactoryAndClassInformation checks.
    ASSERT_EQ(module.factory->getClassInfo(0, &componentInfo), kResultOk);

    Vst::IComponent* component = nullptr;
    ASSERT_EQ(module.factory->createInstance(componentInfo.cid, Vst::IComponent_iid,
                                             reinterpret_cast<void**>(&component)),
              kResultOk);
    ASSERT_NE(component, nullptr);
    // The link interface id is built from a fixed first word, a second word shared with the class
    // ids, and the two codes.
    const TUID linkId = INLINE_UID(0x0101ABAB, 0xABCDEF01, manufacturerCode, edition.pluginCode);
    FUnknown* link = nullptr;
    // EXPECT rather than ASSERT, so the component is still released when the query fails; a
    // successful query adds a reference that is released below.
    EXPECT_EQ(component->queryInterface(linkId, reinterpret_cast<void**>(&link)), kResultOk);
    if (link != nullptr)
        link->release();
    component->release();
}

// The framework lists the single program as a program list; VST3 hosts and validators refuse a
// listed program without a name.
TEST_P(Vst3FactoryTest, TheSingleProgramIsListedWithTheEditionName)
{
    const auto& edition = GetParam();
    LoadedModule module(edition.vst3Binary);
    ASSERT_NE(module.factory, nullptr) << module.error;
    PClassInfo componentInfo;
    ASSERT_EQ(module.factory->getClassInfo(0, &componentInfo), kResultOk);

    Vst::IComponent* component = nullptr;
    ASSERT_EQ(module.factory->createInstance(componentInfo.cid, Vst::IComponent_iid,
                                             reinterpret_cast<void**>(&component)),
              kResultOk);
    ASSERT_NE(component, nullptr);
    Vst::IUnitInfo* units = nullptr;
    // EXPECT here too, so that component->release() below still runs when the interface is
    // missing.
    EXPECT_EQ(component->queryInterface(Vst::IUnitInfo_iid, reinterpret_cast<void**>(&units)), kResultOk);
    if (units != nullptr)
    {
        ASSERT_EQ(units->getProgramListCount(), 1);
        Vst::ProgramListInfo list{};
        ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
        EXPECT_EQ(list.programCount, 1);
        Vst::String128 name{};
        // Reads program 0 of the one listed program list.
        ASSERT_EQ(units->getProgramName(list.id, 0, name), kResultOk);
        std::string text;
        // String128 holds UTF-16 units; casting each unit to char keeps ASCII text intact, which
        // is enough to compare with the edition name.
        for (const Vst::TChar* c = name; *c != 0; ++c)
            text += static_cast<char>(*c);
        EXPECT_EQ(text, edition.pluginName);
        units->release();
    }
    component->release();
}

TEST(Vst3Identity, EditionsNeverShareAClassIdentifier)
{
    // Every class id of every edition goes into seen, and each new id must differ from all the ids
    // before it.
    std::vector<std::string> seen;
    for (const auto& edition : editions())
    {
        LoadedModule module(edition.vst3Binary);
        ASSERT_NE(module.factory, nullptr) << module.error;
        for (int32 index = 0; index < module.factory->countClasses(); ++index)
        {
            PClassInfo info;
            ASSERT_EQ(module.factory->getClassInfo(index, &info), kResultOk);
            const auto id = classIdText(info.cid);
            for (const auto& other : seen)
                EXPECT_NE(id, other);
            seen.push_back(id);
        }
    }
    // The total counts classes, not distinct ids, because a duplicate is still added.
    EXPECT_EQ(seen.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Modules, Vst3FactoryTest, ::testing::ValuesIn(editions()), EditionName{});
