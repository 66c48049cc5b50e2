#pragma once
// The extraction window: pick the marked MP3, the original MP3 and the original watermark, press Decode,
// see the recovered text or image.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GUI/GuiHandOff.h"
#include "codec/SdlAudioLine.h"
#include "Util/MyFileFilter.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QThread;

namespace sonavell {
class ManipulasiMP3;
class PlaybackControl;
struct ExtractOutcome;
struct Verdict;
}  // namespace sonavell

class DecodeGUI : public QMainWindow {
    Q_OBJECT
public:
    // Tests pass their own audio output; the program uses the default one.
    explicit DecodeGUI(sonavell::AudioLineFactory lineFactory = sonavell::defaultAudioLineFactory());
    // Waits for a running extraction: its worker uses this window's ManipulasiMP3.
    ~DecodeGUI() override;

    // The main window, shown again when this window is left through "Close" or "Exit".
    void setMain(QWidget* main) { m = main; }

    QWidget* m = nullptr;

    // Choices: absolute paths, empty when none.
    QString fileMP3;
    QString fileMP3Asal;
    QString fileWM;

    QString statusPlay;  // "Play" while playing, "Stop" after Stop, empty before
    int wm = 0;          // image results shown so far by this window
    std::string ext;     // payload type of the latest run: the original watermark file's extension
    std::int64_t PanjangWM = 0;

    QFrame* jPanel1 = nullptr;
    QLabel* jLabel1 = nullptr;
    QLineEdit* NamaFileMP3 = nullptr;
    QPushButton* Browse = nullptr;
    QPushButton* Play = nullptr;
    QPushButton* Stop = nullptr;
    QFrame* jPanel3 = nullptr;
    QLabel* jLabel6 = nullptr;
    QLabel* jLabel4 = nullptr;
    QLineEdit* NamaFileMP3Asal = nullptr;
    QPushButton* BrowseMP3 = nullptr;
    QLabel* jLabel5 = nullptr;
    QLineEdit* NamaFileWM = nullptr;
    QPushButton* BrowseWM = nullptr;
    QPushButton* Decode = nullptr;
    QFrame* jPanel2 = nullptr;
    QLabel* jLabel2 = nullptr;
    QScrollArea* scroll = nullptr;
    QPlainTextEdit* WMPreview = nullptr;
    QLabel* pancing = nullptr;
    QPushButton* Close = nullptr;
    QLabel* Label = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* icon = nullptr;

    QMenuBar* jMenuBar1 = nullptr;
    QMenu* File = nullptr;
    QAction* Open = nullptr;
    QAction* OpenMP3 = nullptr;
    QAction* OpenWM = nullptr;
    QAction* jSeparator1 = nullptr;
    QAction* Exit = nullptr;
    QMenu* Help = nullptr;
    QAction* About = nullptr;
    QAction* HowTo = nullptr;

    void BrowseActionPerformed();
    void BrowseMP3ActionPerformed();
    void BrowseWMActionPerformed();
    void DecodeActionPerformed();
    void PlayActionPerformed();
    void StopActionPerformed();
    void CloseActionPerformed();
    void ExitActionPerformed() { CloseActionPerformed(); }
    void HowToActionPerformed();
    void AboutActionPerformed();

    // Starts the extraction worker ("Encoding thread") on the current choices; returns at once.
    void decode();
    // Shows a text result or writes and shows an image result, by `ext`.
    void setWM(const std::vector<uint8_t>& bytes);

    void play(const QString& file);
    void stopPlayer();

    // The verdict on the status line: "Watermark cocok dengan berkas watermark asal", or
    // "Watermark TIDAK cocok: N dari M bit berbeda" with the hint for the share of differing bits.
    static QString verdictText(const sonavell::Verdict& v);

    // The latest extraction worker; null once it has ended and been deleted.
    QPointer<QThread> decodeThread;
    bool isExtracting() const { return extracting_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Job {
        QString marked, original, watermark;
    };
    void initComponents();
    void chooseFile(const std::vector<sonavell::MyFileFilter>& filters, QString& field, QLineEdit* nameField,
                    const QString& statusPrefix);
    QThread* createDecodeThread(Job job);
    // The worker's sequence; touches no widget and no window field.
    void runDecode(const Job& job);
    void finishRun(const sonavell::ExtractOutcome& outcome, std::int64_t startMs);
    void failRun(const QString& description);
    void restoreIdle();
    // Worker side: queues a change for the GUI thread, after everything queued before it.
    void post(std::function<void()> change) { handOff_->post(std::move(change)); }

    std::unique_ptr<sonavell::ManipulasiMP3> manipulasiMP3;
    std::unique_ptr<sonavell::PlaybackControl> playback;
    bool extracting_ = false;
    bool disposeWhenDone_ = false;
    sonavell::gui::GuiHandOff* handOff_ = nullptr;
};
