// The tray icon, the bell and the pointer shapes: images come from the program's own
// registered resources (platform/Resources.h).
#include <QApplication>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCursor>
#include <QMediaDevices>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

#include "platform/Resources.h"
#include "platform/qt/ModelWidget.h"
#include "platform/qt/QtPresenter.h"
#include "platform/qt/QtText.h"

namespace platform::qt {

namespace {

// Tray tips are cut shorter than kMaxShownLine; a cut tip is 127 characters plus the ellipsis.
constexpr int kMaxTipChars = 127;
constexpr int kToneSampleRate = 44100;
// Tone clamps every duration to this ceiling, so one tone buffer holds at most 5 s × 44100 samples
// × 2 bytes, which is 441000 bytes.
constexpr int kMaxToneMs = 5000;

// Returns a null image when the pixel vector holds fewer than width × height entries, so the row
// copies below never read past its end. Example: a 16 × 16 resource needs at least 256 pixels.
// Each pixel is copied as one 32-bit ARGB word.
QImage ImageOf(const ImageResource& resource) {
    if (resource.width <= 0 || resource.height <= 0 ||
        resource.pixels.size() / static_cast<std::size_t>(resource.width) <
            static_cast<std::size_t>(resource.height)) {
        return QImage();
    }
    QImage image(resource.width, resource.height, QImage::Format_ARGB32);
    for (int y = 0; y < resource.height; ++y) {
        std::copy_n(resource.pixels.data() + static_cast<std::size_t>(y) * resource.width,
                    resource.width, reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
    }
    return image;
}

// Each image found under the number is added as its own pixmap, so one icon can carry several
// sizes; unreadable images are skipped.
QIcon IconOf(int id) {
    QIcon icon;
    for (const ImageResource& resource : FindImages(ResourceKind::kIcon, id)) {
        const QImage image = ImageOf(resource);
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    if (icon.isNull()) {
        // A tray icon must show something; an unknown number shows a plain square.
        QPixmap plain(16, 16);
        plain.fill(Qt::darkGray);
        icon.addPixmap(plain);
    }
    return icon;
}

// Tray activations are turned into the mouse message numbers that the session code expects;
// reasons without a mapping give WM_NULL and are dropped by the caller.
MessageId MouseMessageOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return WM_LBUTTONUP;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONUP;
        case QSystemTrayIcon::DoubleClick:
            return 0x0203;  // WM_LBUTTONDBLCLK
        default:
            return WM_NULL;
    }
}

// A sine tone as 16-bit mono PCM, with a few milliseconds of fade at both ends so that
// it starts and stops without a click.
QByteArray SineTone(int frequencyHz, int durationMs) {
    // Example: 1000 ms gives 44100 samples, and the fade is min(11025, 220) = 220 samples, which
    // is 5 ms. A duration of 0 gives an empty buffer.
    const int samples = kToneSampleRate * durationMs / 1000;
    const int fade = std::min(samples / 4, kToneSampleRate / 200);
    QByteArray pcm(samples * 2, '\0');
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    const double step = 2.0 * M_PI * frequencyHz / kToneSampleRate;
    for (int i = 0; i < samples; ++i) {
        const int edge = std::min(i, samples - 1 - i);
        // The gain rises linearly over the first fade samples and falls over the last fade
        // samples; edge counts the distance to the nearer end.
        const double gain = fade > 0 && edge < fade ? static_cast<double>(edge) / fade : 1.0;
        // The peak of 12000 stays well inside the 16-bit range of ±32767.
        out[i] = static_cast<qint16>(std::lround(12000.0 * gain * std::sin(step * i)));
    }
    return pcm;
}

}  // namespace

// ----- Tray -----

bool QtPresenter::AddTrayIcon(const NotifyIconData& data) {
    // Each public tray call wraps its data by value into a lambda, so the lambda never refers to
    // the caller's struct; false is the value handed to Call with it.
    return Call<bool>([this, data] { return AddTray(data); }, false);
}

bool QtPresenter::ModifyTrayIcon(const NotifyIconData& data) {
    return Call<bool>([this, data] { return ModifyTray(data); }, false);
}

bool QtPresenter::RemoveTrayIcon(Window window, std::uint32_t id) {
    return Call<bool>([this, window, id] { return RemoveTray(window, id); }, false);
}

// The trayAvailable option, when set, gets the desktop's answer and decides in its place.
bool QtPresenter::AddTray(const NotifyIconData& data) {
    const bool desktopHasTray = QSystemTrayIcon::isSystemTrayAvailable();
    const bool available =
        options_.trayAvailable ? options_.trayAvailable(desktopHasTray) : desktopHasTray;
    if (!available) {
        return false;
    }
    const auto key = std::make_pair(data.window, data.id);
    // Adding a window and id pair that is already shown only updates it, so a second icon never
    // appears for the same key.
    if (tray_.count(key) != 0) {
        return ModifyTray(data);
    }
    auto* icon = new QSystemTrayIcon(this);
    const Window window = data.window;
    const std::uint32_t id = data.id;
    // The handler captures the window and id, not the icon, and reports the click together with
    // the pointer position at the moment it is handled.
    connect(icon, &QSystemTrayIcon::activated, this,
            [window, id](QSystemTrayIcon::ActivationReason reason) {
                const MessageId message = MouseMessageOf(reason);
                if (message != WM_NULL) {
                    const QPoint at = QCursor::pos();
                    input::TrayClicked(window, id, message, input::ScreenPoint{at.x(), at.y()});
                }
            });
    tray_[key] = icon;
    // The icon and tip are set before show, so the icon never appears blank.
    ModifyTray(data);
    icon->show();
    return true;
}

bool QtPresenter::ModifyTray(const NotifyIconData& data) {
    const auto it = tray_.find(std::make_pair(data.window, data.id));
    if (it == tray_.end()) {
        return false;
    }
    it->second->setIcon(IconOf(data.icon));
    it->second->setToolTip(ShownLine(data.tip, kMaxTipChars));
    return true;
}

bool QtPresenter::RemoveTray(Window window, std::uint32_t id) {
    const auto it = tray_.find(std::make_pair(window, id));
    if (it == tray_.end()) {
        return false;
    }
    // The icon is deleted at once rather than left to its parent, so it leaves the tray when it is
    // removed.
    delete it->second;
    tray_.erase(it);
    return true;
}

std::vector<QSystemTrayIcon*> QtPresenter::TrayIcons() const {
    std::vector<QSystemTrayIcon*> icons;
    for (const auto& [key, icon] : tray_) {
        icons.push_back(icon);
    }
    return icons;
}

// ----- Bell -----

void QtPresenter::Beep(std::uint32_t) {
    // The argument is ignored; every call plays the platform's plain beep.
    Post([] { QApplication::beep(); });
}

// Out-of-range values are clamped before playing. Example: 5 Hz for 9000 ms plays 20 Hz for 5000
// ms.
void QtPresenter::Tone(int frequencyHz, int durationMs) {
    const int frequency = std::clamp(frequencyHz, 20, 20000);
    const int duration = std::clamp(durationMs, 0, kMaxToneMs);
    if (options_.tone) {
        options_.tone(frequencyHz, durationMs);
    }
    Post([this, frequency, duration] { PlayTone(frequency, duration); });
}

void QtPresenter::PlayTone(int frequencyHz, int durationMs) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioFormat format;
    format.setSampleRate(kToneSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // With no output device, or one that cannot take 44.1 kHz mono 16-bit samples, the tone falls
    // back to the plain beep.
    if (device.isNull() || !device.isFormatSupported(format)) {
        QApplication::beep();  // the display's bell
        return;
    }
    auto* buffer = new QBuffer(this);
    buffer->setData(SineTone(frequencyHz, durationMs));
    buffer->open(QIODevice::ReadOnly);
    auto* sink = new QAudioSink(device, format, this);
    // Each tone owns its own buffer and sink. Both are released once the sink runs dry or stops;
    // disconnecting first keeps this handler from running again on a later state change.
    connect(sink, &QAudioSink::stateChanged, sink, [sink, buffer](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState) {
            sink->disconnect();
            sink->deleteLater();
            buffer->deleteLater();
        }
    });
    sink->start(buffer);
}

// ----- Cursors -----

void QtPresenter::ShowCursor(int cursor) {
    if (options_.cursor) {
        options_.cursor(cursor);
    }
    Post([this, cursor] { ApplyCursor(cursor); });
}

void QtPresenter::ApplyCursor(int cursor) {
    QCursor shape(Qt::ArrowCursor);
    // IDC_ARROW, a number without an image, or an unreadable image all leave the standard arrow in
    // place. When a number has several images, the last one found is used, with its own hot spot.
    if (cursor != IDC_ARROW) {
        const std::vector<ImageResource> images = FindImages(ResourceKind::kCursor, cursor);
        const QImage image = images.empty() ? QImage() : ImageOf(images.back());
        if (!image.isNull()) {
            shape = QCursor(QPixmap::fromImage(image), images.back().hotX, images.back().hotY);
        }
    }
    cursor_ = shape;
    // The shape is kept in cursor_ and set on every widget that exists now.
    for (auto& [window, widget] : widgets_) {
        widget->setCursor(cursor_);
    }
}

}  // namespace platform::qt
