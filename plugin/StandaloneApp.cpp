// The standalone app: JUCE's standalone window around the processor, with what the
// stock app lacks. Without a display it stops with one line and exit code 1 rather
// than crashing on the first window; while no audio device is open it says so in a
// strip above the plug-in, so silence is never a mystery; and its settings file is
// read by the same strict reader as the interface's shared settings, so no file can
// keep it from opening. Compiled into the Standalone target only.
#include "kit/SharedSettingsFile.h"
#include "plugin/StateDocument.h"

#include <cstdio>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace {

constexpr int kNoticeHeight = 28;
constexpr const char* kNoDeviceText = "No audio device open: choose one under Options > Audio/MIDI Settings.";

// The stock window, plus the notice strip between the title bar and the plug-in.
class SheerstoneStandaloneWindow : public juce::StandaloneFilterWindow, private juce::ChangeListener {
public:
    SheerstoneStandaloneWindow(const juce::String& title, juce::PropertySet* settings)
        : juce::StandaloneFilterWindow(title,
                                       juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                           juce::ResizableWindow::backgroundColourId),
                                       settings, false) {
        notice.setText(kNoDeviceText, juce::dontSendNotification);
        notice.setJustificationType(juce::Justification::centredLeft);
        notice.setMinimumHorizontalScale(0.6f);
        notice.setColour(juce::Label::backgroundColourId, juce::Colour(0xfff2d16b));
        notice.setColour(juce::Label::textColourId, juce::Colours::black);
        juce::Component::addChildComponent(notice);
        getDeviceManager().addChangeListener(this);
        showNoticeIfNoDevice();
        if (noticeShown)
            std::fprintf(stderr, "%s: no audio device is open; choose one under Options > Audio/MIDI Settings\n",
                         JucePlugin_Name);
    }

    ~SheerstoneStandaloneWindow() override { getDeviceManager().removeChangeListener(this); }

    // The plug-in sits below the notice while it shows.
    juce::BorderSize<int> getContentComponentBorder() override {
        auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
        if (noticeShown) border.setTop(border.getTop() + kNoticeHeight);
        return border;
    }

    void resized() override {
        juce::StandaloneFilterWindow::resized();
        const auto frame = juce::StandaloneFilterWindow::getContentComponentBorder();
        notice.setBounds(frame.getLeft(), frame.getTop(), getWidth() - frame.getLeftAndRight(), kNoticeHeight);
    }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override { showNoticeIfNoDevice(); }

    void showNoticeIfNoDevice() {
        const bool missing = getDeviceManager().getCurrentAudioDevice() == nullptr;
        if (missing == noticeShown) return;
        noticeShown = missing;
        notice.setVisible(missing);
        setSize(getWidth(), getHeight() + (missing ? kNoticeHeight : -kNoticeHeight));
        resized();
    }

    juce::Label notice;
    bool noticeShown = false;
};

// The stored audio-device setup goes to the framework's XML parser, which can loop
// forever on some malformed text: it is passed on only when it is the one element
// with attributes (and MIDI input children) that the device manager writes.
bool isReadableDeviceSetup(const juce::String& text) {
    sheerstone::state::DocumentLimits limits;
    limits.maxBytes = 16 * 1024;
    limits.maxDepth = 2;
    limits.maxElements = 256;
    limits.maxAttributes = 32;
    const auto utf8 = text.toStdString();
    const auto tree = sheerstone::state::readDocument(utf8.data(), utf8.size(), limits);
    return tree.isValid() && tree.hasType("DEVICESETUP");
}

// The app's settings, or its defaults when the file cannot be read: an unreadable file
// is renamed beside itself (kept for the user, out of the way of the next save) and
// an unreadable device setup is dropped, each with a line on stderr.
std::unique_ptr<fathom7::ui::detail::SettingsFile> openAppSettings(const juce::PropertiesFile::Options& options) {
    const auto file = options.getDefaultFile();
    auto settings = std::make_unique<fathom7::ui::detail::SettingsFile>(file, options.millisecondsBeforeSaving);
    if (!settings->loadedCleanly()) {
        const auto aside = file.getSiblingFile(file.getFileName() + ".unreadable").getNonexistentSibling(false);
        if (file.moveFileTo(aside))
            std::fprintf(stderr, "%s: the settings file %s could not be read; it is kept as %s and the app starts with its defaults\n",
                         JucePlugin_Name, file.getFullPathName().toRawUTF8(), aside.getFileName().toRawUTF8());
        else
            std::fprintf(stderr, "%s: the settings file %s could not be read; the app starts with its defaults\n",
                         JucePlugin_Name, file.getFullPathName().toRawUTF8());
    }
    if (settings->containsKey("audioSetup") && !isReadableDeviceSetup(settings->getValue("audioSetup"))) {
        settings->removeValue("audioSetup");
        std::fprintf(stderr, "%s: the stored audio device setup could not be read; the default device is used\n",
                     JucePlugin_Name);
    }
    return settings;
}

class SheerstoneStandaloneApp : public juce::JUCEApplication {
public:
    SheerstoneStandaloneApp() {
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override {
        // JUCE finds no display when DISPLAY is unset or its X server does not answer;
        // the first window would then dereference a missing screen.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
            std::fprintf(stderr,
                         "%s: no display to open a window on (DISPLAY is unset or its X server cannot be reached)\n",
                         JucePlugin_Name);
            setApplicationReturnValue(1);
            quit();
            return;
        }
        settings = openAppSettings(options);
        window = std::make_unique<SheerstoneStandaloneWindow>(getApplicationName(), settings.get());
        window->setVisible(true);
    }

    void shutdown() override {
        window = nullptr;
        if (settings != nullptr) settings->saveIfNeeded();
    }

    void systemRequestedQuit() override {
        if (window != nullptr) window->pluginHolder->savePluginState();
        // An open dialog closes first; ask again once it has gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents()) {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    juce::PropertiesFile::Options options;
    std::unique_ptr<fathom7::ui::detail::SettingsFile> settings;
    std::unique_ptr<SheerstoneStandaloneWindow> window;
};

}  // namespace

START_JUCE_APPLICATION(SheerstoneStandaloneApp)
