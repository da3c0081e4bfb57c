#pragma once
// The one user settings file of the plug-in's interface, shared by every editor and every
// instance in the process ("showTooltips", "checkForUpdates" and the update check's keys).
//
// The settings live in a juce::PropertySet that reads and writes the file itself rather
// than through juce::PropertiesFile: that class hands the file to the framework's XML
// parser, which can loop forever on some malformed text, parses every value again while
// saving, and sleeps between retries when a save fails. Here a missing, empty, unreadable
// or malformed file gives the defaults, a save replaces the file in one rename, and a
// folder that cannot be written only means the settings are not kept.
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace fathom7::ui::detail {

class SettingsFile : public juce::PropertySet, private juce::Timer {
public:
    // Reads `file` now; a change is saved `millisecondsBeforeSaving` later (0 or less: only
    // by saveIfNeeded and at destruction).
    SettingsFile(const juce::File& file, int millisecondsBeforeSaving);
    ~SettingsFile() override;

    const juce::File& getFile() const noexcept { return file; }

    // False when a file was there but could not be read or was refused; its text is left
    // alone until a save replaces it.
    bool loadedCleanly() const noexcept { return loadedOk; }

    bool needsToBeSaved() const;
    bool saveIfNeeded();
    bool save();

private:
    void propertyChanged() override;
    void timerCallback() override;

    const juce::File file;
    const int saveDelayMs;
    bool loadedOk = true;
    bool dirty = false;  // under the property set's lock
    juce::CriticalSection writeLock;
};

class SharedSettingsFile {
public:
    // Application "KalmorUI", folder "Kalmor Audio", suffix ".settings", XML, per user,
    // saved 3000 ms after a change.
    static juce::PropertiesFile::Options options();

    SharedSettingsFile();

    // Opened on first use. Never null here; callers still treat null as "all defaults".
    SettingsFile* getUserSettings();

    // Writes pending changes now; false when they could not be written.
    bool saveIfNeeded();

private:
    juce::CriticalSection openLock;
    std::unique_ptr<SettingsFile> user;
};

}  // namespace fathom7::ui::detail
