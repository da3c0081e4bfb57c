// The standalone app: JUCE's standalone window around the processor, with what the
// stock app lacks. Without a display it stops with one line and exit code 1 rather
// than crashing on the first window; while no audio device is open it says so in a
// strip above the plug-in, so silence is never a mystery; and its settings file is
// read by the same strict reader as the interface's shared settings, so no file can
// keep it from opening. It plays through JACK when a JACK server runs and no device
// was chosen before, and rides out a restart of that server; SIGTERM, SIGHUP and SIGINT
// end it as its close button does, with its settings and the plug-in state saved.
// Compiled into the Standalone target only.
#include "kit/SharedSettingsFile.h"
#include "plugin/StateDocument.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace {

constexpr int kNoticeHeight = 28;
constexpr const char* kNoDeviceText = "No audio device open: choose one under Options > Audio/MIDI Settings.";
constexpr const char* kJackStoppedText =
    "The JACK server has stopped: the app reconnects by itself once it runs again.";
constexpr const char* kJackType = "JACK";

// The stock window, plus the notice strip between the title bar and the plug-in, and
// the watch over a JACK server that goes away.
class SheerstoneStandaloneWindow : public juce::StandaloneFilterWindow,
                                   private juce::ChangeListener,
                                   private juce::Timer {
public:
    SheerstoneStandaloneWindow(const juce::String& title, juce::PropertySet* settings)
        : juce::StandaloneFilterWindow(
              title, juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
              settings, false) {
        notice.setText(kNoDeviceText, juce::dontSendNotification);
        notice.setJustificationType(juce::Justification::centredLeft);
        notice.setMinimumHorizontalScale(0.6f);
        notice.setColour(juce::Label::backgroundColourId, juce::Colour(0xfff2d16b));
        notice.setColour(juce::Label::textColourId, juce::Colours::black);
        juce::Component::addChildComponent(notice);
        getDeviceManager().addChangeListener(this);
        updateNotice();
        if (noticeShown)
            std::fprintf(stderr, "%s: no audio device is open; choose one under Options > Audio/MIDI Settings\n",
                         JucePlugin_Name);
        startTimer(1000);
    }

    ~SheerstoneStandaloneWindow() override {
        stopTimer();
        getDeviceManager().removeChangeListener(this);
    }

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
    void changeListenerCallback(juce::ChangeBroadcaster*) override {
        noticeJackStopped();
        updateNotice();
    }

    void timerCallback() override {
        noticeJackStopped();
        if (jackStopped) reconnectJack();
        updateNotice();
    }

    // When its server ends, the framework's JACK device closes itself under the device
    // manager, which still holds it as the current device and would never open it again.
    // Closing it here lets the timer open the same setup afresh once a server answers.
    void noticeJackStopped() {
        auto& manager = getDeviceManager();
        auto* device = manager.getCurrentAudioDevice();
        if (device != nullptr && device->getTypeName() == kJackType && !device->isOpen()) {
            manager.closeAudioDevice();
            jackStopped = true;
            std::fprintf(stderr, "%s: the JACK server has stopped; the app reconnects once it runs again\n",
                         JucePlugin_Name);
        }
        // The user chose another kind of device meanwhile.
        if (jackStopped && manager.getCurrentAudioDeviceType() != kJackType) jackStopped = false;
    }

    void reconnectJack() {
        auto& manager = getDeviceManager();
        for (auto* type : manager.getAvailableDeviceTypes()) {
            if (type->getTypeName() != kJackType) continue;
            // Finds no client, quietly, while no server runs.
            type->scanForDevices();
            if (type->getDeviceNames(false).isEmpty() && type->getDeviceNames(true).isEmpty()) return;
        }
        manager.restartLastAudioDevice();
        if (auto* device = manager.getCurrentAudioDevice(); device != nullptr && device->isOpen()) {
            jackStopped = false;
            std::fprintf(stderr, "%s: the JACK server is back; playing through it again\n", JucePlugin_Name);
        }
    }

    void updateNotice() {
        const bool show = jackStopped || getDeviceManager().getCurrentAudioDevice() == nullptr;
        notice.setText(jackStopped ? kJackStoppedText : kNoDeviceText, juce::dontSendNotification);
        if (show == noticeShown) return;
        noticeShown = show;
        notice.setVisible(show);
        setSize(getWidth(), getHeight() + (show ? kNoticeHeight : -kNoticeHeight));
        resized();
    }

    juce::Label notice;
    bool noticeShown = false;
    bool jackStopped = false;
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
            std::fprintf(
                stderr,
                "%s: the settings file %s could not be read; it is kept as %s and the app starts with its defaults\n",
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

// libjack writes several lines to stderr each time it finds no server, which the app
// asks on every start and, while a server it played through is gone, every second.
// The framework silences it only once a client has opened. Without JACK installed
// there is nothing to silence.
void quietenJack() {
    static void* const library = dlopen("libjack.so.0", RTLD_LAZY);
    if (library == nullptr) return;
    using Handler = void (*)(const char*);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto* set = reinterpret_cast<void (*)(Handler)>(dlsym(library, name))) set([](const char*) {});
}

// With no device chosen before, the app plays through a JACK server that is running
// (jackd, or PipeWire's JACK layer) rather than ALSA, which the framework would try
// first: the setup it stores names JACK and the server's hardware client ("system"
// when there is one). When the setup cannot open, the framework falls back to its
// default device.
void preferRunningJack(juce::PropertySet& settings) {
    if (settings.containsKey("audioSetup")) return;
    const std::unique_ptr<juce::AudioIODeviceType> jack{juce::AudioIODeviceType::createAudioIODeviceType_JACK()};
    if (jack == nullptr) return;
    jack->scanForDevices();
    const auto pick = [&jack](bool input) {
        const auto names = jack->getDeviceNames(input);
        if (names.contains("system")) return juce::String("system");
        return names[jack->getDefaultDeviceIndex(input)];
    };
    const auto input = pick(true), output = pick(false);
    if (input.isEmpty() && output.isEmpty()) return;
    juce::XmlElement setup("DEVICESETUP");
    setup.setAttribute("deviceType", kJackType);
    setup.setAttribute("audioOutputDeviceName", output);
    setup.setAttribute("audioInputDeviceName", input);
    settings.setValue("audioSetup", &setup);
}

// The signals that end a session or a service (and Ctrl+C) reach the message thread
// through a pipe: the handler only writes a byte, and the app quits there as from its
// close button, which saves the plug-in state, then its settings on the way out.
int quitPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(quitPipe[1], &byte, 1);
    errno = saved;
}

void quitOnSignals() {
    if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    juce::LinuxEventLoop::registerFdCallback(quitPipe[0], [](int fd) {
        char bytes[16];
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
        if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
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
        quitOnSignals();
        settings = openAppSettings(options);
        quietenJack();
        preferRunningJack(*settings);
        window = std::make_unique<SheerstoneStandaloneWindow>(getApplicationName(), settings.get());
        window->setVisible(true);
    }

    void shutdown() override {
        if (quitPipe[0] >= 0) juce::LinuxEventLoop::unregisterFdCallback(quitPipe[0]);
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
