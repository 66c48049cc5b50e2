#pragma once
// The extraction window: pick the marked MP3, the original MP3 and the original watermark, press Decode,
// see the recovered text or image.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GUI/MyFileFilter.h"
#include "GUI/WorkWindow.h"

class QAction;
class QFrame;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QScrollArea;
class QVariant;

namespace sonavell {
struct ExtractRequest;
struct Verdict;
}  // namespace sonavell

namespace sonavell::gui {
class DecodeReading;
}

class DecodeGUI : public sonavell::gui::WorkWindow {
    Q_OBJECT
public:
    // Tests pass their own audio output; the program uses the default one.
    explicit DecodeGUI(sonavell::AudioLineFactory lineFactory = sonavell::defaultAudioLineFactory());
    ~DecodeGUI() override;

    // Choices: absolute paths, empty when none (fileMP3, the marked file, is the shared one).
    QString fileMP3Asal;
    QString fileWM;

    int wm = 0;       // image results shown so far by this window
    std::string ext;  // payload type of the latest run: the original watermark file's extension
    std::int64_t PanjangWM = 0;

    // Controls (Play, Stop, Close, Label and bar are the shared ones).
    QFrame* jPanel1 = nullptr;
    QLabel* jLabel1 = nullptr;
    QLineEdit* NamaFileMP3 = nullptr;
    QPushButton* Browse = nullptr;
    QFrame* jPanel3 = nullptr;
    QLabel* jLabel6 = nullptr;
    QLabel* jLabel4 = nullptr;
    QLineEdit* NamaFileMP3Asal = nullptr;
    QPushButton* BrowseMP3 = nullptr;
    QLabel* jLabel5 = nullptr;
    QLineEdit* NamaFileWM = nullptr;
    QPushButton* BrowseWM = nullptr;
    QPushButton* Decode = nullptr;
    QPushButton* Batal = nullptr;  // shown while an extraction runs: stops it, leaving nothing behind
    QFrame* jPanel2 = nullptr;
    QLabel* jLabel2 = nullptr;
    QScrollArea* scroll = nullptr;
    QPlainTextEdit* WMPreview = nullptr;
    QLabel* pancing = nullptr;
    QLabel* icon = nullptr;
    QLabel* rincian = nullptr;  // what the robust and blind detectors saw, beside the result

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
    void BatalActionPerformed();

    // Starts the extraction worker ("Encoding thread") on the current choices; returns at once.
    void decode();
    // Shows a text result or writes and shows an image result, by `ext`.
    void setWM(const std::vector<uint8_t>& bytes);

    bool isExtracting() const;

    // The verdict on the status line: "Watermark cocok dengan berkas watermark asal", or
    // "Watermark TIDAK cocok: N dari M bit berbeda" with the hint for the share of differing bits.
    static QString verdictText(const sonavell::Verdict& v);

protected:
    void applyMode() override;

private:
    void initComponents();
    static bool acceptedBy(const std::vector<sonavell::MyFileFilter>& filters, const QString& file);
    void chooseFile(const std::vector<sonavell::MyFileFilter>& filters, QString& field, QLineEdit* nameField,
                    const QString& statusPrefix);
    // The worker's sequence; static, as the window may be gone while it runs: `window` is only named in
    // the reports, which the job drops once the window has gone.
    static void runDecode(DecodeGUI* window, sonavell::gui::WorkerJob& job,
                          const sonavell::gui::DecodeReading& reading,
                          const sonavell::ExtractRequest& request, const std::atomic<bool>& cancel);
    void showProgress(int percent);
    void showNotFound(const QString& text);
    void showCancelled();
    void finishRun(const QVariant& result);
    void failRun(const QString& description);
    void clearResult();
    void restoreIdle();
    bool cancelAsked() const { return cancel_ && cancel_->load(); }
    // The status line, cut short with "..." when it would overflow its two lines (the tool tip holds it all).
    void showStatus(const QString& text);

    QString imageFile_;   // the file the latest image result was written to
    QString imageError_;  // why the latest image result could not be written; empty when it was
    const sonavell::gui::DecodeReading* reading_;  // the shown mode's; the window's texts are its
    QString echoTexts_[3];                         // jLabel6, jLabel4 and jLabel5 in the byte-echo mode
    std::shared_ptr<std::atomic<bool>> cancel_;    // the running extraction's stop request, shared with it
};
