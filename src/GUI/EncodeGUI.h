#pragma once
// The embedding window: pick the cover MP3 and the watermark, choose alpha and delay, press Encode, save.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GUI/GuiHandOff.h"
#include "codec/SdlAudioLine.h"
#include "base/PcmFormat.h"
#include "base/Result.h"

class QAction;
class QButtonGroup;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QThread;

namespace sonavell {
class ManipulasiMP3;
class PlaybackControl;
struct EmbedOutcome;
}  // namespace sonavell

class EncodeGUI : public QMainWindow {
    Q_OBJECT
public:
    // Tests pass their own audio output; the program uses the default one.
    explicit EncodeGUI(sonavell::AudioLineFactory lineFactory = sonavell::defaultAudioLineFactory());
    // Waits for a running embedding: its worker uses this window's ManipulasiMP3.
    ~EncodeGUI() override;

    // The main window, shown again when this window is left through "Close" or "Exit".
    void setMain(QWidget* main) { m = main; }

    QWidget* m = nullptr;

    // --- controls ---
    QFrame* jPanel1 = nullptr;
    QLabel* jLabel1 = nullptr;
    QLineEdit* NamaFileMP3 = nullptr;
    QPushButton* Browse = nullptr;
    QPushButton* Play = nullptr;
    QPushButton* Stop = nullptr;
    QFrame* jPanel2 = nullptr;
    QLabel* jLabel2 = nullptr;
    QScrollArea* scroll = nullptr;
    QPlainTextEdit* watermark = nullptr;
    QLabel* icon = nullptr;
    QPushButton* BrowseWM = nullptr;
    QFrame* jPanel3 = nullptr;
    QLabel* jLabel4 = nullptr;
    QRadioButton* alpha1 = nullptr;
    QRadioButton* alpha2 = nullptr;
    QRadioButton* alpha3 = nullptr;
    QButtonGroup* bt = nullptr;
    QLabel* jLabel3 = nullptr;
    QSlider* Delay = nullptr;
    QPushButton* Encode = nullptr;
    QPushButton* Close = nullptr;
    QLabel* Label = nullptr;
    QProgressBar* bar = nullptr;

    QMenuBar* jMenuBar1 = nullptr;
    QMenu* File = nullptr;
    QAction* OpenMP3 = nullptr;
    QAction* OpenWM = nullptr;
    QAction* Ecd = nullptr;
    QAction* jSeparator1 = nullptr;
    QAction* Exit = nullptr;
    QMenu* Help = nullptr;
    QAction* About = nullptr;
    QAction* HowTo = nullptr;

    // --- state ---
    QString fileMP3;            // absolute path of the chosen cover; empty when none
    QString statusPlay;         // "Play" while playing, "Stop" after Stop, empty before
    QString tipewm;             // "txt" or "gif"; empty until a watermark is chosen
    QString filewm;             // the watermark chooser's selected file; empty when none
    std::int64_t capacity = 0;  // largest accepted watermark file, in bytes
    int panjang = 0;            // payload bytes of the latest getBit
    int panjangbit = 0;         // payload bits of the latest getBit
    double nilaiAlpha = 0.0;

    // Results of the latest finished embedding.
    sonavell::PcmBytes datamp3byte;
    sonavell::PcmFormat decodedFormat;
    float sampleRate = 0.0f;
    double nilaiDelay = 0.0;

    // --- handlers ---
    void BrowseActionPerformed();
    void OpenMP3ActionPerformed() { BrowseActionPerformed(); }
    void BrowseWMActionPerformed();
    void OpenWMActionPerformed() { BrowseWMActionPerformed(); }
    void EncodeActionPerformed();
    void EcdActionPerformed() { EncodeActionPerformed(); }
    void PlayActionPerformed();
    void StopActionPerformed();
    void CloseActionPerformed();
    void ExitActionPerformed() { CloseActionPerformed(); }
    void AboutActionPerformed();
    void HowToActionPerformed();
    // Length guard on the text preview; runs before the preview handles the key.
    void watermarkKeyPressed(QKeyEvent* event);

    // --- operations ---
    void getAlpha();
    double getDelay() const;
    // The payload's bits (8 per byte, most significant first); sets panjang and panjangbit. A text watermark
    // is also written to "watermark.txt" in the working directory.
    sonavell::Result<std::vector<int>> getBit();
    // The part of `name` after its last '.', or the whole name.
    static QString stripExtension(const QString& name);

    void play(const QString& file);
    void stopPlayer();

    bool isEncoding() const { return encoding_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job {
        QString cover;
        std::vector<uint8_t> payload;
        double alpha = 0.0;
        int delayMicros = 500;
        QElapsedTimer started;
    };
    struct SaveResult {
        bool approved = false;
        sonavell::Status status;
    };

    void initComponents();
    void loadTextPreview();
    void loadImagePreview();
    // Starts the worker ("Encoding thread") on `job`; returns at once.
    void encode(Job job);
    QThread* createEncodeThread(Job job);
    // The worker's sequence: embed, report the time, save. Touches no widget and no window field except
    // the ManipulasiMP3, which nothing else uses while it runs.
    void runEncode(const Job& job);
    // Output step, on the worker: asks for the path on the GUI thread and writes both files.
    SaveResult Save(const sonavell::EmbedOutcome& outcome);
    // Hands `change` to the GUI thread, after everything handed over before it.
    void post(std::function<void()> change) { handOff_->post(std::move(change)); }
    void restoreIdle();
    void failTask(const QString& status, const QString& dialogText);
    void endTask(std::shared_ptr<sonavell::EmbedOutcome> outcome);

    std::unique_ptr<sonavell::ManipulasiMP3> manipulasiMP3;
    std::unique_ptr<sonavell::PlaybackControl> playback;
    QThread* encodeThread = nullptr;
    bool encoding_ = false;
    bool disposeWhenDone_ = false;
    bool closing_ = false;  // set by the destructor: the worker's save chooser is no longer shown
    sonavell::gui::GuiHandOff* handOff_ = nullptr;

    std::string loadedText_;  // the loaded text watermark, byte for byte (Latin-1)
    QString shownText_;       // the preview's text right after loading, to notice edits
    QString iconFile_;        // the file whose image the preview holds
};
