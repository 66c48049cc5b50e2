#include "GUI/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "GUI/AppExit.h"
#include "GUI/DecodeGUI.h"
#include "GUI/EncodeGUI.h"
#include "GUI/LacakGUI.h"
#include "GUI/WindowStyle.h"

Main::Main() {
    setWindowTitle(tr("Sonavell"));
    initComponents();
}

void Main::initComponents() {
    jPanel1 = new QFrame(this);
    jLabel1 = new QLabel(jPanel1);
    Encode = new QPushButton(jPanel1);
    Decode = new QPushButton(jPanel1);
    Exit = new QPushButton(jPanel1);
    label = new QLabel(jPanel1);
    label1 = new QLabel(jPanel1);
    label2 = new QLabel(jPanel1);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    jPanel1->setFrameStyle(QFrame::Box | QFrame::Sunken);  // lowered etched border

    const QFont title = sonavell::gui::pixelFont("Verdana", 48, true);
    const QFont subtitle = sonavell::gui::pixelFont("Verdana", 12, true);
    auto place = [](QWidget* w, int x, int y, int width, int height) { w->setGeometry(x, y, width, height); };

    jLabel1->setFont(title);
    jLabel1->setText(tr("Sonavell"));
    place(jLabel1, 60, 10, 280, 70);

    Encode->setText(tr("Encode"));
    connect(Encode, &QPushButton::clicked, this, &Main::EncodeActionPerformed);
    place(Encode, 30, 190, 120, 30);

    Decode->setText(tr("Decode"));
    connect(Decode, &QPushButton::clicked, this, &Main::DecodeActionPerformed);
    place(Decode, 230, 190, 120, 30);

    Exit->setText(tr("Exit"));
    connect(Exit, &QPushButton::clicked, this, &Main::ExitActionPerformed);
    place(Exit, 230, 250, 120, 30);

    Lacak = new QPushButton(jPanel1);
    Lacak->setText(tr("Lacak"));
    Lacak->setToolTip(tr("Tandai salinan per penerima, katalog berkas asli, dan lacak salinan yang bocor"));
    connect(Lacak, &QPushButton::clicked, this, &Main::LacakActionPerformed);
    place(Lacak, 30, 250, 120, 30);

    label->setFont(subtitle);
    label->setText(tr("Aplikasi Pemberian Watermark"));
    place(label, 80, 80, 220, 20);

    label1->setFont(subtitle);
    label1->setText(tr("Ke Dalam Berkas MP3"));
    place(label1, 110, 110, 150, 20);

    label2->setFont(subtitle);
    label2->setText(tr("Dengan Teknik Echo Data Hiding"));
    place(label2, 80, 140, 220, 20);

    // The panel keeps its size and stays centred when the window is resized.
    jPanel1->setFixedSize(399, 299);
    grid->addWidget(jPanel1, 0, 0, Qt::AlignCenter);
    adjustSize();
}

void Main::EncodeActionPerformed() {
    auto* w = new EncodeGUI();
    w->show();
    w->setMain(this);
    setVisible(false);
}

void Main::DecodeActionPerformed() {
    auto* w = new DecodeGUI();
    w->show();
    w->setMain(this);
    setVisible(false);
}

void Main::LacakActionPerformed() {
    auto* w = new sonavell::gui::LacakGUI();
    w->show();
    w->setMain(this);
    setVisible(false);
}

void Main::ExitActionPerformed() { sonavell::gui::exitProcess(0); }

void Main::setVisible(bool visible) {
    if (!visible && isVisible()) placed_ = pos();
    if (visible && placed_) move(*placed_);
    QWidget::setVisible(visible);
    // A window manager may place a window mapped again as a new one; a move once it is mapped is honoured.
    if (visible && placed_) {
        // QWidget::move would see no change (Qt still holds the old place) and send nothing.
        QTimer::singleShot(50, this, [this, at = *placed_] {
            if (isVisible() && windowHandle()) windowHandle()->setFramePosition(at);
        });
    }
}

void Main::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void Main::closeEvent(QCloseEvent* event) {
    event->accept();
    sonavell::gui::exitProcess(0);
}

int Main::main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs(
            "sonavell: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "start it from a desktop session\n",
            stderr);
        return 1;
    }
    // Arguments change nothing: Qt does not get to read them either.
    (void)argc;
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    // Lets a Wayland desktop match the windows with the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName("org.sonavell.Sonavell");
    sonavell::gui::exitOnTerminationSignals();
    // The first thread only posts the start-up task; the event loop builds and shows the window.
    QTimer::singleShot(0, [] {
        auto* window = new Main();
        window->show();
    });
    const int status = sonavell::gui::runEventLoop();
    sonavell::gui::exitProcess(status);
    return status;
}
