/*
 * Checks where the shared user settings live, how they are shared, and how SettingsFile loads and
 * saves them. Each test points HOME at a fresh temporary folder, and file() derives the settings
 * path from it anew on every call. SharedSettingsFile, reached through SharedResourcePointer, is
 * one object for all holders, and its changes reach disk when the last holder lets go.
 * SettingsFile falls back to defaults when the file is missing, corrupt or unusable. It leaves a
 * bad file alone until a save, which goes through a temporary file and a rename, and no failure is
 * allowed to throw or take long.
 */
#include "kit/SharedSettingsFile.h"
#include "kit/KitTestSupport.h"
#include "kit/SettingsDocument.h"

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>

using fathom7::ui::detail::SettingsFile;
using fathom7::ui::detail::SharedSettingsFile;
using Shared = juce::SharedResourcePointer<SharedSettingsFile>;

namespace {

// Each test gets its own home folder, where the shared settings file is derived from.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        EXPECT_TRUE(home.createDirectory());
        // HOME is changed before any settings object is built, so every path derived afterwards
        // lands inside this test's folder.
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~SettingsTest() override {
        // Write permission is restored first, so deleteRecursively can also remove a folder that a
        // case made read-only.
        chmod(home.getFullPathName().toRawUTF8(), 0700);
        chmod(file().getParentDirectory().getFullPathName().toRawUTF8(), 0700);
        home.deleteRecursively();
    }

    static juce::File file() { return SharedSettingsFile::options().getDefaultFile(); }

    // This default member initializer runs before the constructor body, so the unique temporary
    // path exists as a name by the time it is made a directory.
    juce::File home = juce::File::createTempFile("kit-home");
};

}  // namespace

TEST_F(SettingsTest, LivesInTheUsersConfigFolder) {
    EXPECT_EQ(file(), home.getChildFile(".config/Kalmor Audio/KalmorUI.settings"));
}

TEST_F(SettingsTest, MissingFileReadsDefaultsAndAChangeCreatesIt) {
    Shared settings;
    auto* user = settings->getUserSettings();
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->getBoolValue("showTooltips", true));
    EXPECT_TRUE(user->getBoolValue("checkForUpdates", true));
    // Reading defaults does not create the file. Only a change followed by a save does.
    EXPECT_FALSE(file().exists());

    user->setValue("checkForUpdates", false);
    EXPECT_TRUE(settings->saveIfNeeded());
    ASSERT_TRUE(file().existsAsFile());
    const auto entries = fathom7::ui::detail::readSettingsDocument(file().loadFileAsString().toStdString());
    ASSERT_TRUE(entries.has_value());
    // Only the changed key is stored. showTooltips was only read, so it is not written.
    EXPECT_EQ(*entries, (fathom7::ui::detail::SettingsEntries{{"checkForUpdates", "0"}}));
}

TEST_F(SettingsTest, TwoInstancesShareOneObjectAndSeeEachOthersChanges) {
    Shared first;
    Shared second;
    EXPECT_EQ(&*first, &*second);
    first->getUserSettings()->setValue("checkForUpdates", false);
    EXPECT_FALSE(second->getUserSettings()->getBoolValue("checkForUpdates", true));
}

// The block ends with no holder left, so the change has to be on disk before again loads the file
// anew.
TEST_F(SettingsTest, ChangesReachTheDiskWhenTheLastHolderGoes) {
    {
        Shared settings;
        settings->getUserSettings()->setValue("showTooltips", false);
    }
    Shared again;
    EXPECT_FALSE(again->getUserSettings()->getBoolValue("showTooltips", true));
}

TEST_F(SettingsTest, ChangesAreSavedAfterTheDelayWithoutBeingAsked) {
    // The second argument is the save delay. Pumping for 400 ms gives the save timer with its 100
    // delay time to fire without save being called.
    SettingsFile settings(file(), 100);
    settings.setValue("showTooltips", false);
    EXPECT_FALSE(file().exists());
    kittest::pumpMessages(400);
    EXPECT_TRUE(file().existsAsFile());
    EXPECT_FALSE(settings.needsToBeSaved());
}

TEST_F(SettingsTest, CorruptFileGivesDefaultsAndTheNextSaveReplacesIt) {
    const char* const corrupt[] = {
        "",
        "not xml at all",
        "<PROPERTIES>x<?p?>y</PROPERTIES>",  // the framework's parser never returns on this
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"showTooltips\" val=\"0\"/>\n",
    };
    for (const char* text : corrupt) {
        ASSERT_TRUE(file().getParentDirectory().createDirectory());
        // The text is written exactly, with no byte order mark, so each case reaches the reader
        // unchanged.
        ASSERT_TRUE(file().replaceWithText(text, false, false, "\n"));
        const auto start = std::chrono::steady_clock::now();
        {
            // With a delay of 0 the change is saved when settings leaves the block. reread below
            // shows that.
            SettingsFile settings(file(), 0);
            EXPECT_FALSE(settings.loadedCleanly()) << text;
            EXPECT_TRUE(settings.getBoolValue("showTooltips", true)) << text;
            EXPECT_EQ(file().loadFileAsString(), juce::String(text)) << "left alone until a save";
            settings.setValue("checkForUpdates", false);
        }
        // The one-second bound also covers the processing instruction that hangs the framework's
        // parser.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        SettingsFile reread(file(), 0);
        EXPECT_TRUE(reread.loadedCleanly()) << text;
        EXPECT_FALSE(reread.getBoolValue("checkForUpdates", true)) << text;
        // The save went through a temporary file and a rename: nothing else is left behind.
        EXPECT_EQ(file().getParentDirectory().getNumberOfChildFiles(
                      juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
                  1);
        // The ".*" pattern matches hidden files, so a leftover temporary file from the save would
        // show up here.
        EXPECT_EQ(file().getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*"), 0);
    }
}

TEST_F(SettingsTest, UnwritableFolderOrPathNeverThrowsOrBlocks) {
    struct Case {
        const char* name;
        bool needsPermissions;
        // setUp builds the unusable state before the SettingsFile is constructed.
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"read-only folder", true,
         [] {
             file().getParentDirectory().createDirectory();
             chmod(file().getParentDirectory().getFullPathName().toRawUTF8(), 0500);
         }},
        {"a folder where the file should be", false, [] { file().createDirectory(); }},
        {"a file where the folder should be", false,
         [] {
             file().getParentDirectory().deleteRecursively();
             // A plain file takes the place of the settings folder, so neither the folder nor the
             // file inside it can be created.
             file().getParentDirectory().replaceWithText("x");
         }},
    };
    for (const auto& c : cases) {
        if (c.needsPermissions && geteuid() == 0) continue;  // permissions do not bind root
        c.setUp();
        const auto start = std::chrono::steady_clock::now();
        {
            SettingsFile settings(file(), 0);
            EXPECT_TRUE(settings.getBoolValue("showTooltips", true)) << c.name;
            settings.setValue("showTooltips", false);
            // save reports failure, yet the new value stays in memory.
            EXPECT_FALSE(settings.save()) << c.name;
            EXPECT_FALSE(settings.getBoolValue("showTooltips", true)) << "kept in memory: " << c.name;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << c.name;
        // Permissions are restored and both the file and its folder are removed, whichever of them
        // is now a file or a directory, so the next case starts from nothing.
        chmod(file().getParentDirectory().getFullPathName().toRawUTF8(), 0700);
        file().deleteRecursively();
        file().getParentDirectory().deleteRecursively();
    }
}
