#pragma once
// What the embedding and extraction windows share: the main-window hand-back, Play/Stop of the chosen MP3,
// Close/Exit, the help menu, the close box, the status line with its progress bar, and the worker job.
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>

#include "codec/SdlAudioLine.h"
#include "watermark/WatermarkTask.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;

namespace sonavell {
class PlaybackControl;
}

namespace sonavell::gui {

class WorkerJob;
struct PlaybackRelay;

class WorkWindow : public QMainWindow {
    Q_OBJECT
public:
    // `howToMode` is what the "How To" item passes to the help window ("encode" or "decode").
    WorkWindow(const QString& title, const QString& howToMode, AudioLineFactory lineFactory);
    ~WorkWindow() override;

    // The main window, shown again when this window is left through "Close" or "Exit".
    void setMain(QWidget* main) { m = main; }
    QWidget* m = nullptr;

    QString fileMP3;     // the chosen MP3 (absolute path, empty when none); Play plays it
    QString statusPlay;  // "Play" while playing, "Stop" after Stop, empty before

    QPushButton* Play = nullptr;
    QPushButton* Stop = nullptr;
    QPushButton* Close = nullptr;
    QLabel* Label = nullptr;      // the status line
    QProgressBar* bar = nullptr;  // in the status line's place while a task runs

    void PlayActionPerformed();
    void StopActionPerformed();
    void CloseActionPerformed();
    void ExitActionPerformed() { CloseActionPerformed(); }
    void HowToActionPerformed();
    void AboutActionPerformed();
    // Closes the How To and About windows opened from this window (also done when it goes).
    void closeHelpers();

    void play(const QString& file);
    void stopPlayer();

    WorkerJob* job() const { return job_; }

    // The "Mode" menu: the byte-echo mode (the default) and the robust mode, exclusive.
    QMenu* Mode = nullptr;
    QAction* ModeGema = nullptr;
    QAction* ModeTahan = nullptr;
    QAction* ModeButa = nullptr;  // "Tanpa berkas asli": read from the marked file alone
    bool isRobust() const;
    WatermarkMode mode() const;

protected:
    // Adds the "Mode" menu to `menus` before `before`; choosing an entry calls applyMode().
    void buildModeMenu(QMenuBar* menus, QMenu* before);
    // The window's texts and enabled states for the mode now chosen.
    virtual void applyMode() {}
    // Play/Stop in `panel`, the status line and the bar at `statusBounds` in `content`, and their handlers.
    void buildShared(QWidget* content, QWidget* panel, const QRect& play, const QRect& stop,
                     const QRect& statusBounds);
    // Shows `text` on the status line (its tool tip holds it too, for a long path).
    void setStatus(const QString& text);
    // Task running: the bar replaces the status line; idle: the reverse.
    void showBusy(bool busy);
    void closeEvent(QCloseEvent* event) override;
    // Enter presses the focused button, or the window's own action (Encode, Decode) when no button has
    // the focus.
    void keyPressEvent(QKeyEvent* event) override;
    // Once, when first shown: the Tab order follows the window's layout.
    void showEvent(QShowEvent* event) override;
    // The user has left the window through Close or Exit while its task runs.
    bool isLeft() const { return disposeWhenDone_; }
    // A task of several steps (jobs and questions between them) is running; the window job's alone by
    // default.
    virtual bool taskRunning() const;
    // Called when a step of the task has ended: a left window goes once the whole task has.
    void taskEnded();
    // At the end of a task started by `action` (disabled while it ran): the focus goes back to it unless
    // the user put it elsewhere, so Enter presses the action again rather than Close or a hidden Batal,
    // where Qt moved the focus when `action` was disabled.
    void refocusAfterTask(QPushButton* action, QWidget* batal);
    // The close box was pressed while a save writes its files: the window stays until they are written
    // and then the program ends; the window says so.
    virtual void closingAfterSave();

private:
    void playbackFailed(int generation, const QString& why);
    void showHelper(QWidget* helper);

    QString howToMode_;
    std::unique_ptr<PlaybackControl> playback_;
    std::shared_ptr<PlaybackRelay> relay_;
    int playGeneration_ = 0;
    WorkerJob* job_ = nullptr;
    bool disposeWhenDone_ = false;
    bool tabOrdered_ = false;
    // The How To and About windows opened from here: they go with this window.
    QList<QPointer<QWidget>> helpers_;
};

}  // namespace sonavell::gui
