#include "platform/qt/QtPresenterFactory.h"

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QLibraryInfo>

#include <xcb/xcb.h>

#include "platform/qt/QtPresenter.h"

namespace platform::qt {

namespace {

bool XDisplayOpens() {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

bool WaylandPluginInstalled() {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    return QFileInfo::exists(plugins + QStringLiteral("/platforms/libqwayland-generic.so"));
}

// Qt ends the process when its platform cannot start, so the display is tried first.
bool DisplayOpens() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(';').first().split(':').first();
    if (!platform.isEmpty()) {
        return platform != "xcb" || XDisplayOpens();
    }
    if (!qgetenv("DISPLAY").isEmpty()) {
        return XDisplayOpens();
    }
    if (!qgetenv("WAYLAND_DISPLAY").isEmpty() && WaylandPluginInstalled()) {
        qputenv("QT_QPA_PLATFORM", "wayland");
        return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<platform::Presenter> MakeQtPresenter(int& argc, char** argv) {
    return MakeQtPresenter(argc, argv, QtPresenterOptions{});
}

std::shared_ptr<platform::Presenter> MakeQtPresenter(int& argc, char** argv,
                                                     const QtPresenterOptions& options) {
    if (QCoreApplication::instance() != nullptr || !DisplayOpens()) {
        return nullptr;
    }
    // At a scale of 100 one server pixel must be one device pixel, also on a high-DPI
    // screen: Qt's scaling of logical pixels is turned off, so that widget coordinates,
    // the model's coordinates and device pixels are the same and the client image is
    // drawn 1:1 (the image keeps a device pixel ratio of 1).
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    auto app = std::make_unique<QApplication>(argc, argv);
    return std::make_shared<QtPresenter>(std::move(app), options);
}

}  // namespace platform::qt
