#include "GUI/WorkWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <exception>
#include <mutex>

#include "GUI/AppExit.h"
#include "GUI/Dialogs.h"
#include "GUI/GuiHandOff.h"
#include "GUI/HowTo.h"
#include "GUI/Messages.h"
#include "GUI/StdConsole.h"
#include "GUI/Widgets.h"
#include "GUI/WindowStyle.h"
#include "GUI/WorkerJob.h"
#include "playback/PlaybackControl.h"

namespace sonavell::gui {

// A player thread's way back to its window, which may be gone by the time the playback fails: the window
// cuts the link (under the lock) before it goes.
struct PlaybackRelay {
    std::mutex mutex;
    GuiHandOff* handOff = nullptr;

    void post(std::function<void()> change) {
        std::lock_guard lock(mutex);
        if (handOff) handOff->post(std::move(change));
    }
    void detach() {
        std::lock_guard lock(mutex);
        handOff = nullptr;
    }
};

WorkWindow::WorkWindow(const QString& title, const QString& howToMode, AudioLineFactory lineFactory)
    : howToMode_(howToMode),
      playback_(std::make_unique<PlaybackControl>(std::move(lineFactory))),
      relay_(std::make_shared<PlaybackRelay>()),
      job_(new WorkerJob(this)) {
    setWindowTitle(title);
    relay_->handOff = new GuiHandOff(this);
    // A window left by Close during a task goes once the task has ended.
    connect(job_, &WorkerJob::finished, this, &WorkWindow::taskEnded);
}

bool WorkWindow::taskRunning() const { return job_->isRunning(); }

void WorkWindow::taskEnded() {
    if (disposeWhenDone_ && !taskRunning()) deleteLater();
}

WorkWindow::~WorkWindow() {
    // A window's sound goes with it.
    stopPlayer();
    relay_->detach();
    closeHelpers();
}

void WorkWindow::closeHelpers() {
    for (const QPointer<QWidget>& w : helpers_) {
        if (w) w->close();
    }
    helpers_.clear();
}

void WorkWindow::buildShared(QWidget* content, QWidget* panel, const QRect& play, const QRect& stop,
                             const QRect& statusBounds) {
    Play = new QPushButton(tr("Play"), panel);
    Play->setObjectName("Play");
    Play->setGeometry(play);
    Stop = new QPushButton(tr("Stop"), panel);
    Stop->setObjectName("Stop");
    Stop->setGeometry(stop);
    connect(Play, &QPushButton::clicked, this, &WorkWindow::PlayActionPerformed);
    connect(Stop, &QPushButton::clicked, this, &WorkWindow::StopActionPerformed);

    Label = new QLabel(content);
    Label->setObjectName("Label");
    Label->setFont(pixelFont("Tahoma", 10));
    // A long path goes on to a second line instead of being cut.
    Label->setWordWrap(true);
    lineBorder(Label);
    Label->setGeometry(statusBounds);

    bar = new BorderedProgressBar(content);
    bar->setObjectName("bar");
    bar->setGeometry(statusBounds);
    bar->hide();
}

void WorkWindow::buildModeMenu(QMenuBar* menus, QMenu* before) {
    // Alt+F, Alt+M and Alt+H open the menus; F1 opens How To, the help menu's last item. Neither depends on
    // the texts, which a translation may change.
    for (QAction* a : menus->actions()) {
        if (a->menu() && !a->text().contains('&')) a->setText("&" + a->text());
    }
    if (before && !before->actions().isEmpty())
        before->actions().last()->setShortcut(QKeySequence::HelpContents);
    Mode = new QMenu(tr("&Mode"), menus);
    Mode->setObjectName("Mode");
    menus->insertMenu(before->menuAction(), Mode);
    auto* group = new QActionGroup(Mode);
    group->setExclusive(true);
    ModeGema = Mode->addAction(tr("Gema byte (bawaan)"));
    ModeGema->setObjectName("ModeGema");
    ModeTahan = Mode->addAction(tr("Tahan kompresi"));
    ModeTahan->setObjectName("ModeTahan");
    ModeButa = Mode->addAction(tr("Tanpa berkas asli"));
    ModeButa->setObjectName("ModeButa");
    for (QAction* a : {ModeGema, ModeTahan, ModeButa}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    ModeGema->setChecked(true);
    // How To keeps its fixed text: the entries say themselves what each mode does.
    ModeGema->setToolTip(
        tr("Watermark disimpan di berkas WAVE pendamping:\nsimpan MP3 dan WAVE itu bersama."));
    ModeTahan->setToolTip(
        tr("Watermark berada di dalam MP3 itu sendiri, tahan kompresi ulang,\nresampling, pemotongan dan "
           "downmix mono.\nPembacaannya memerlukan MP3 asal."));
    ModeButa->setToolTip(
        tr("Watermark pendek (paling banyak 16 byte) di dalam MP3 itu sendiri,\ndibaca dari "
           "berkas bertanda saja, tanpa MP3 asal."));
    Mode->setToolTipsVisible(true);
    connect(group, &QActionGroup::triggered, this, [this] {
        applyMode();
        // What the status line said belongs to the other mode: it says the mode now chosen instead.
        const QAction* chosen = mode() == WatermarkMode::Blind    ? ModeButa
                                : mode() == WatermarkMode::Robust ? ModeTahan
                                                                  : ModeGema;
        setStatus(tr("Mode: ") + chosen->text());
    });
}

bool WorkWindow::isRobust() const { return ModeTahan && ModeTahan->isChecked(); }

WatermarkMode WorkWindow::mode() const {
    if (ModeButa && ModeButa->isChecked()) return WatermarkMode::Blind;
    return isRobust() ? WatermarkMode::Robust : WatermarkMode::ByteEcho;
}

void WorkWindow::setStatus(const QString& text) {
    Label->setText(text);
    Label->setToolTip(text);
}

void WorkWindow::showBusy(bool busy) {
    bar->setRange(0, busy ? 0 : 1);  // indeterminate while busy
    bar->setVisible(busy);
    Label->setVisible(!busy);
}

// ---- playback ----

void WorkWindow::PlayActionPerformed() {
    if (!(statusPlay.isEmpty() || statusPlay == "Stop")) return;
    if (fileMP3.isEmpty()) {
        dialogs().showMessage(this, tr("Anda belum memilih berkas MP3 yang akan diputar"), "Peringatan");
        return;
    }
    try {
        statusPlay = "Play";
        Play->setEnabled(false);
        Stop->setEnabled(true);
        setStatus(tr("Playing.."));
        play(fileMP3);
    } catch (const std::exception& e) {
        stdConsole().line(e.what());
    }
}

void WorkWindow::StopActionPerformed() {
    if (playback_->hasPlayer()) {
        // Stopped and forgotten: Play starts the file again from its beginning.
        playback_->stopPlayer();
        statusPlay = "Stop";
        setStatus(tr("Stop.."));
    }
    Stop->setEnabled(false);
    Play->setEnabled(true);
}

void WorkWindow::play(const QString& file) {
    stopPlayer();
    if (file.isEmpty()) return;
    const int generation = ++playGeneration_;
    std::weak_ptr<PlaybackRelay> relay = relay_;
    playback_->play(std::filesystem::path(QFile::encodeName(file).toStdString()),
                    [this, relay, generation](const std::string& description) {
                        // Player thread: the window hears of it on its own thread, if it is still there.
                        if (auto r = relay.lock()) {
                            const QString why = Messages::playback(description);
                            r->post([this, generation, why] { playbackFailed(generation, why); });
                        }
                    });
}

void WorkWindow::stopPlayer() { playback_->stopPlayer(); }

void WorkWindow::playbackFailed(int generation, const QString& why) {
    // Only the latest playback speaks; an older one was already stopped or replaced.
    if (generation != playGeneration_ || statusPlay != "Play") return;
    playback_->stopPlayer();
    statusPlay = "Stop";
    Play->setEnabled(true);
    Stop->setEnabled(true);
    setStatus(tr("Berkas MP3 tidak dapat diputar"));
    if (!disposeWhenDone_)
        dialogs().showMessage(this, tr("Berkas MP3 tidak dapat diputar: ") + why, "Peringatan");
}

// ---- leaving ----

void WorkWindow::CloseActionPerformed() {
    // The sound belongs to this window: it stops when the window is left.
    if (playback_->hasPlayer()) {
        stopPlayer();
        statusPlay = "Stop";
        Play->setEnabled(true);
    }
    if (m) m->setVisible(true);
    // Dispose without going through the close box, which ends the program. A running task still ends
    // (with its save chooser, or writing its image), so the window goes only after that.
    hide();
    closeHelpers();
    if (taskRunning())
        disposeWhenDone_ = true;
    else
        deleteLater();
}

void WorkWindow::AboutActionPerformed() { showHelper(new ::About()); }

void WorkWindow::HowToActionPerformed() { showHelper(new ::HowTo(howToMode_)); }

void WorkWindow::showHelper(QWidget* helper) {
    helpers_.removeAll(nullptr);
    helpers_.append(helper);
    helper->show();
}

void WorkWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        // The window's own action button carries the window's title: "Encode", "Decode".
        if (!button) button = findChild<QPushButton*>(windowTitle());
        if (button && button->isEnabled() && button->isVisible()) {
            button->click();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void WorkWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (tabOrdered_) return;
    tabOrdered_ = true;
    // Top to bottom as the window reads, the choices before the action and Close last; Tab no longer
    // jumps back from Close to Play (built after it). A name may stand for a widget on each of several
    // panels in one place, of which one is shown.
    const char* order[] = {"NamaFileMP3", "Browse", "Play",      "Stop",   "BrowseMP3", "BrowseWM",
                           "watermark",   "alpha1", "alpha2",    "alpha3", "Delay",     "Bitrate",
                           "Encode",      "Decode", "WMPreview", "Close",  "Batal"};
    QWidget* previous = nullptr;
    for (const char* name : order) {
        for (QWidget* w : findChildren<QWidget*>(name)) {
            if (!(w->focusPolicy() & Qt::TabFocus)) continue;
            if (previous) setTabOrder(previous, w);
            previous = w;
        }
    }
}

void WorkWindow::refocusAfterTask(QPushButton* action, QWidget* batal) {
    QWidget* focus = focusWidget();
    if (!focus || focus == Close || focus == batal || !focus->isEnabled() || !focus->isVisible())
        action->setFocus(Qt::OtherFocusReason);
}

void WorkWindow::closingAfterSave() { setStatus(tr("Sonavell ditutup setelah berkas selesai ditulis")); }

void WorkWindow::closeEvent(QCloseEvent* event) {
    if (saveRunning()) {
        // The files are finished first; the window stays to say so, and the program ends then.
        event->ignore();
        exitProcess(0);
        closingAfterSave();
        return;
    }
    event->accept();
    exitProcess(0);
}

}  // namespace sonavell::gui
