#pragma once

// A folder of the running test's own, for tests that write files. ctest runs every test in a
// process of its own and several at once, so the name is made unique per test and per process
// and the folder is created atomically (mkdtemp): no other test can share it, empty it or remove
// it.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

class TestFolder
{
public:
    TestFolder()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "zelt";
        if (info != nullptr)
            name += std::string("_") + info->test_suite_name() + "_" + info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                c = '_';

        const std::string base = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                     .getChildFile(name + "_XXXXXX")
                                     .getFullPathName()
                                     .toStdString();
        std::vector<char> pattern(base.begin(), base.end());
        pattern.push_back('\0');
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = juce::File(juce::String(pattern.data()));
    }

    ~TestFolder()
    {
        if (isValid())
            folder.deleteRecursively();
    }

    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    /** False when the folder could not be created; the test must stop then. */
    bool isValid() const { return folder != juce::File() && folder.isDirectory(); }

    juce::File getChildFile(const juce::String& relativePath) const
    {
        return folder.getChildFile(relativePath);
    }

    juce::File folder;
};
