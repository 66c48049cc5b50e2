#pragma once
// The embedding window: pick the cover MP3 and the watermark, choose alpha and delay, press Encode, save.
#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GUI/WorkWindow.h"
#include "base/PcmFormat.h"
#include "base/Result.h"
#include "watermark/robust/RobustParams.h"
#include "watermark/robust/RobustOutcome.h"

class QAbstractButton;
class QAction;
class QButtonGroup;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QRadioButton;
class QScrollArea;
class QSlider;
class QVariant;

namespace sonavell {
struct MarkedAudio;
}  // namespace sonavell

namespace sonavell::gui {
class SaveInProgress;
}
struct EncodeMarked;

class EncodeGUI : public sonavell::gui::WorkWindow {
    Q_OBJECT
public:
    // Tests pass their own audio output; the program uses the default one.
    explicit EncodeGUI(sonavell::AudioLineFactory lineFactory = sonavell::defaultAudioLineFactory());
    ~EncodeGUI() override;

    // --- controls (Play, Stop, Close, Label and bar are the shared ones) ---
    QFrame* jPanel1 = nullptr;
    QLabel* jLabel1 = nullptr;
    QLineEdit* NamaFileMP3 = nullptr;
    QPushButton* Browse = nullptr;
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
    QLabel* Kapasitas =
        nullptr;  // robust mode: the chosen cover's capacity at the chosen strength; blind: the limit
    QPushButton* Batal = nullptr;  // stops the embedding or the save; nothing is left behind
    QLabel* jLabelBitrate = nullptr;
    QComboBox* Bitrate = nullptr;  // the marked MP3's bit rate: the mode's default or a constant rate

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
    QString tipewm;             // "txt" or "gif"; empty until a watermark is chosen
    QString filewm;             // the watermark chooser's selected file; empty when none
    std::int64_t capacity = 0;  // largest accepted watermark file, in bytes
    int panjang = 0;            // payload bytes of the latest getBit
    int panjangbit = 0;         // payload bits of the latest getBit
    double nilaiAlpha = 0.0;

    // Results of the latest finished embedding.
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
    // Asks the running embedding or save to stop.
    void BatalActionPerformed();
    // Length guard on the text preview; runs before the preview handles the key.
    void watermarkKeyPressed(QKeyEvent* event);

    // --- operations ---
    void getAlpha();
    double getDelay() const;
    // The payload's bits (8 per byte, most significant first); sets panjang and panjangbit. A text watermark
    // is also written to "watermark.txt" in the working directory.
    sonavell::Result<std::vector<int>> getBit();

    bool isEncoding() const;
    // Robust mode: the strength the alpha radio group stands for (alpha1 gentle, alpha2 normal, alpha3
    // dense).
    std::optional<sonavell::RobustStrength> chosenStrength() const;
    // Blind mode: alpha1 gentle, alpha2 normal.
    std::optional<sonavell::BlindStrength> chosenBlindStrength() const;
    // The bit rate chosen for the marked MP3; LAME's default stands for the mode's own choice.
    sonavell::LameBitrate chosenBitrate() const;
    // Robust mode: the chosen cover's measure, once its scan has ended.
    const std::optional<sonavell::RobustCoverInfo>& measuredCover() const { return measured_; }
    bool isMeasuring() const;
    // From the approved save chooser until both files are written.
    bool isSaving() const { return saving_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void applyMode() override;
    bool taskRunning() const override { return isEncoding(); }
    void closingAfterSave() override;

private:
    struct Job {
        QString cover;
        sonavell::EmbedRequest request;
        QString watermarkTxt;           // the copy of a text watermark, when it was written
        bool watermarkTxtKept = false;  // a watermark.txt this run did not write was left as it is
        QElapsedTimer started;
        QString strengthName;  // robust and blind mode: the strength as shown
    };
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    struct SaveAnswer {
        bool approved = false;
        QString path;  // the marked MP3, ".mp3" appended
    };

    void initComponents();
    // The payload bytes getBit turns into bits (and the copy in "watermark.txt" for a text).
    sonavell::Result<std::vector<uint8_t>> takePayload();
    void loadTextPreview(const std::vector<uint8_t>& bytes, bool cut);
    void loadImagePreview(const std::vector<uint8_t>& bytes);
    // The embedding job: marks the cover in memory and hands the result over; the window asks where to save
    // once the job has ended, and a second job writes the files.
    static void embed(sonavell::gui::WorkerJob& worker, const Job& job, const CancelFlag& cancel,
                      EncodeGUI* window);
    static QString embeddedStatus(const Job& job);
    // The share done, in whole per cents, posted to the window whenever it changes.
    static std::function<void(double)> progressTo(sonavell::gui::WorkerJob& worker, EncodeGUI* window,
                                                  const QString& phase);
    void showProgress(const QString& phase, int percent);
    void showCancelled();
    void embedded(const QVariant& marked);
    void askWhereToSave();
    // Robust mode: decodes the chosen cover on its own worker to learn its capacity.
    void measureCover();
    void coverMeasured(const QString& file, const sonavell::Result<sonavell::RobustCoverInfo>& info);
    void showCapacity();
    void refuseTooLarge(std::int64_t size, std::int64_t capacity, const QString& rule);
    // GUI thread: the save chooser, asked again while the answer would replace the cover.
    SaveAnswer chooseOutput(const QString& cover, const sonavell::MarkedAudio& audio);
    // Asks before the save replaces a file this run did not write that the chooser did not ask about: the
    // MP3 when ".mp3" was appended to the name, and the companion WAVE file. True to go on.
    bool confirmReplacing(const std::filesystem::path& chosen, const std::filesystem::path& marked);
    void showEmbedded(const QString& status);
    void showEmbedFailure(const QString& why);
    void showSaved(const QVariant& report);
    void restoreIdle();

    std::unique_ptr<sonavell::gui::SaveInProgress> saving_;
    std::unique_ptr<EncodeMarked> pendingSave_;   // embedded, the save chooser not yet answered
    sonavell::gui::WorkerJob* writer_ = nullptr;  // writes the chosen files
    std::int64_t coverSize_ = -1;                 // bytes of the chosen cover; -1 before one is chosen

    std::string loadedText_;  // the loaded text watermark, byte for byte
    QString shownText_;       // the preview's text right after loading, to notice edits
    bool shownAsUtf8_ = false;
    QString iconFile_;           // the file whose image the preview holds
    QString watermarkTxtError_;  // why the latest copy to watermark.txt was not written; empty when it was
    bool watermarkTxtKept_ = false;  // the latest copy was not written: the user kept the watermark.txt there
    QString watermarkLoadError_;     // why the chosen watermark file could not be loaded; empty when it was
    bool closing_ = false;           // the close box was pressed during the save

    CancelFlag cancel_;  // the running task's; a new one for each task

    // Robust and blind mode.
    sonavell::WatermarkMode shownMode_ = sonavell::WatermarkMode::ByteEcho;  // the mode texts are shown for
    bool robustShown_ = false;                  // the window's texts and states are the robust mode's
    QString echoTexts_[4];                      // jLabel4 and the radio buttons in the byte-echo mode
    QAbstractButton* echoChecked_ = nullptr;    // the byte-echo amplitude chosen before switching
    bool watermarkUnchecked_ = false;           // the watermark was chosen without the size / 400 rule
    sonavell::gui::WorkerJob* scan_ = nullptr;  // the capacity scan
    QString measuredFile_;                      // the cover of measured_ or measureError_
    std::optional<sonavell::RobustCoverInfo> measured_;
    QString measureError_;
};
