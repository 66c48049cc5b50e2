#pragma once
// The Identifikasi tab: found files chosen or dropped here; for each, the original it is, the recipient
// its mark names and the evidence; "Simpan laporan" writes the leak report of the chosen row (HTML, and a
// PDF beside it).
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "GUI/LacakPanel.h"
#include "catalogue/Identify.h"

class QPushButton;
class QTableWidget;

namespace sonavell::gui {

class LacakIdentifikasi : public LacakPanel {
    Q_OBJECT
public:
    // `catalogue` gives the catalogue file in use (the Katalog tab's).
    LacakIdentifikasi(QWidget* parent, std::function<QString()> catalogue);

    QPushButton* pilihBerkas = nullptr;
    QTableWidget* hasil = nullptr;  // file, original, recipient, evidence
    QPushButton* simpanLaporan = nullptr;

    void pilihBerkasActionPerformed();
    void simpanLaporanActionPerformed();
    // Identifies each file, adding a row for it (what a drop does too).
    void identifikasi(const QStringList& files);

    enum Column { CBerkas, CAsli, CPenerima, CBukti };

    // The identification shown in `row`, once it is done.
    const std::optional<IdentifyResult>& resultOf(int row) const {
        return rows_.at(static_cast<std::size_t>(row)).result;
    }

protected:
    void applyBusy(bool busy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Row {
        QString file;
        std::optional<IdentifyResult> result;
    };
    std::function<QString()> catalogue_;
    std::vector<Row> rows_;
};

}  // namespace sonavell::gui
