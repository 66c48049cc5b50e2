#pragma once
// The Katalog tab: the catalogue file (shown, and remembered between runs), adding a folder of originals,
// the list of originals, and removing some.
#include <QString>
#include <vector>

#include "GUI/LacakPanel.h"
#include "catalogue/Catalogue.h"

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace sonavell::gui {

class LacakKatalog : public LacakPanel {
    Q_OBJECT
public:
    explicit LacakKatalog(QWidget* parent);

    // The catalogue file in use: the one remembered, or empty before any is chosen.
    QString catalogueFile() const;
    void setCatalogueFile(const QString& file);

    QLineEdit* berkas = nullptr;  // the catalogue file
    QPushButton* pilihKatalog = nullptr;
    QPushButton* tambahFolder = nullptr;
    QPushButton* hapus = nullptr;
    QTableWidget* daftar = nullptr;  // path, duration, format

    void pilihKatalogActionPerformed();
    void tambahFolderActionPerformed();
    void hapusActionPerformed();
    // Lists the catalogue again (also when the file is chosen and when the tab opens).
    void muatUlang();

    // The settings key the catalogue file is kept under.
    static constexpr const char* kSettingsKey = "lacak/katalog";

protected:
    void applyBusy(bool busy) override;

private:
    void showList(const std::vector<CatalogueEntry>& list);
};

}  // namespace sonavell::gui
