/*
 * Keeps the interface's user settings in a juce::PropertySet whose file this code reads and writes
 * itself. The constructor fills the set through readSettingsFile, which checks the file's type and
 * size before readSettingsDocument parses it. Each change marks the set dirty and, with a positive
 * delay, restarts the timer whose callback saves. save copies the entries under the set's lock and
 * serialises them. It confirms the text reads back, then replaces the file through a temporary
 * sibling and a rename; on failure it marks the set dirty again so a later save retries.
 */
#include "kit/SharedSettingsFile.h"

#include "kit/Juce7Compat.h"
#include "kit/SettingsDocument.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fathom7::ui::detail {

namespace {

// Only a regular file is read: a pipe or device at the settings path would block the read.
std::optional<SettingsEntries> readSettingsFile(const juce::File& file) {
    std::error_code ec;
    const std::filesystem::path path(file.getFullPathName().toStdString());
    if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
    const SettingsLimits limits;
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before allocating, since the string below is sized from this number.
    if (ec || size > limits.maxBytes) return std::nullopt;

    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount trims the string when the file shrank after file_size, so no padding NULs reach the
    // parser.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return readSettingsDocument(text, limits);
}

// Written next to the target and renamed over it, so a reader sees the old file or the
// new one, never a part. One attempt only: a failure must not stall the caller.
bool replaceFileWith(const juce::File& target, const std::string& text) {
    if (!target.getParentDirectory().createDirectory()) return false;
    const auto temp = target.getSiblingFile("." + target.getFileName() + ".tmp-" +
                                            juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
    const std::filesystem::path tempPath(temp.getFullPathName().toStdString());
    {
        std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushing before the check makes a write error still held in the stream's buffer show
        // here, before the rename could publish a short file.
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(tempPath, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tempPath, std::filesystem::path(target.getFullPathName().toStdString()), ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tempPath, ignored);
        return false;
    }
    return true;
}

}  // namespace

SettingsFile::SettingsFile(const juce::File& settingsFile, int millisecondsBeforeSaving)
    : juce::PropertySet(false), file(settingsFile), saveDelayMs(millisecondsBeforeSaving) {
    // A missing file is not a failure: loadedOk stays true, the set stays empty and every getter
    // returns its default.
    if (!file.exists()) return;
    const auto entries = readSettingsFile(file);
    if (!entries.has_value()) {
        // The set stays empty and dirty stays false, so the unreadable file is left as it is until
        // a property changes.
        loadedOk = false;
        return;
    }
    auto& values = getAllProperties();
    for (const auto& [key, value] : *entries)
        values.set(juce::String::fromUTF8(key.data(), static_cast<int>(key.size())),
                   juce::String::fromUTF8(value.data(), static_cast<int>(value.size())));
}

SettingsFile::~SettingsFile() {
    // Stopping the timer first keeps a delayed save from firing while the object is destroyed;
    // saveIfNeeded then writes whatever the timer had not yet saved.
    stopTimer();
    saveIfNeeded();
}

bool SettingsFile::needsToBeSaved() const {
    const juce::ScopedLock sl(getLock());
    return dirty;
}

bool SettingsFile::saveIfNeeded() { return needsToBeSaved() ? save() : true; }

bool SettingsFile::save() {
    // writeLock lets one save run at a time, while the property lock is held only while copying,
    // so setters do not wait on disk I/O.
    const juce::ScopedLock writing(writeLock);
    stopTimer();
    SettingsEntries entries;
    {
        const juce::ScopedLock sl(getLock());
        const auto& values = getAllProperties();
        for (int i = 0; i < values.size(); ++i)
            entries.emplace_back(values.getAllKeys()[i].toStdString(), values.getAllValues()[i].toStdString());
        // Cleared before writing: a change made during the write sets it again and is saved next
        // time instead of being lost.
        dirty = false;
    }
    // A document the reader would refuse (too large) is never written: the file on disk
    // stays as it was rather than becoming one that reads back as all defaults.
    const auto text = writeSettingsDocument(entries);
    // A default juce::File has no path, so nothing is written and the save counts as failed.
    if (file != juce::File() && readSettingsDocument(text).has_value() && replaceFileWith(file, text)) return true;
    const juce::ScopedLock sl(getLock());
    dirty = true;
    return false;
}

void SettingsFile::propertyChanged() {
    {
        const juce::ScopedLock sl(getLock());
        dirty = true;
    }
    // startTimer restarts a running timer, so a burst of changes gives one save a full delay after
    // the last one.
    if (saveDelayMs > 0) startTimer(saveDelayMs);
}

void SettingsFile::timerCallback() { saveIfNeeded(); }

juce::PropertiesFile::Options SharedSettingsFile::options() {
    juce::PropertiesFile::Options o;
    o.applicationName = "KalmorUI";
    o.folderName = compat::settingsFolderName("Kalmor Audio");
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.processLock = nullptr;
    return o;
}

SharedSettingsFile::SharedSettingsFile() = default;

SettingsFile* SharedSettingsFile::getUserSettings() {
    const juce::ScopedLock sl(openLock);
    // The lock makes the first caller the only one that constructs, so editors opening at once
    // share one file object.
    if (user == nullptr) {
        const auto o = options();
        user = std::make_unique<SettingsFile>(o.getDefaultFile(), o.millisecondsBeforeSaving);
    }
    return user.get();
}

bool SharedSettingsFile::saveIfNeeded() {
    auto* settings = getUserSettings();
    return settings == nullptr || settings->saveIfNeeded();
}

}  // namespace fathom7::ui::detail
