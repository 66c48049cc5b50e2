#pragma once
// The Tandai tab: covers and recipients (a CSV as `batch` takes, or a table typed here), the strength and
// the output folder; then one row per copy with its progress and result. Marking goes through the batch
// core, so a second run skips the copies already complete and "Batal" lets the copies under way finish.
#include <QString>

#include "GUI/LacakPanel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace sonavell::gui {

class LacakTandai : public LacakPanel {
    Q_OBJECT
public:
    explicit LacakTandai(QWidget* parent);

    QListWidget* sampul = nullptr;  // the covers
    QPushButton* pilihSampul = nullptr;
    QPushButton* hapusSampul = nullptr;
    QTableWidget* penerima = nullptr;  // one recipient text a row
    QPushButton* tambahPenerima = nullptr;
    QPushButton* hapusPenerima = nullptr;
    QPushButton* muatCsv = nullptr;
    QPushButton* lepasCsv = nullptr;
    QLabel* csv = nullptr;  // the CSV in use, if any
    QComboBox* kekuatan = nullptr;
    QLineEdit* folder = nullptr;
    QPushButton* pilihFolder = nullptr;
    QTableWidget* salinan = nullptr;  // one row per copy: cover, recipient, output, progress, result
    QPushButton* Tandai = nullptr;
    QPushButton* Batal = nullptr;

    void pilihSampulActionPerformed();
    void hapusSampulActionPerformed();
    void tambahPenerimaActionPerformed();
    void hapusPenerimaActionPerformed();
    void muatCsvActionPerformed();
    void lepasCsvActionPerformed();
    void pilihFolderActionPerformed();
    void TandaiActionPerformed();
    void BatalActionPerformed();

    // The CSV loaded, empty when the covers and the table are used.
    const QString& csvFile() const { return csvFile_; }
    void setCsvFile(const QString& file);

    enum Column { CSampul, CPenerima, CHasil, CKemajuan, CKeterangan };

protected:
    void applyBusy(bool busy) override;

private:
    QString csvFile_;
};

}  // namespace sonavell::gui
