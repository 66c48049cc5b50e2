/*
 * Builds and runs the file choosers and message boxes behind the replaceable Dialogs object. A
 * chooser starts in startFolder, lists files through a proxy model that applies the program's own
 * filters, and on approval stores its folder in lastFolder for the next one. That folder and the
 * installed Dialogs pointer are plain globals without a lock, so all of this belongs on the GUI
 * thread, as Qt widgets do.
 */
#include "GUI/Dialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>

#include "GUI/WorkWindow.h"

namespace sonavell::gui {

namespace {

// Sits between the file dialog and its file system model and hides the files that the active
// filter refuses. The dialog's filter list only supplies the index; the decision is made by
// acceptName.
class FilterProxy : public QSortFilterProxyModel {
public:
    explicit FilterProxy(const std::vector<MyFileFilter>& filters, QObject* parent)
        : QSortFilterProxyModel(parent), filters_(filters) {}

    void setActive(int index) {
        active_ = index;
        // Makes the proxy test its rows again; without it the list would keep showing the previous
        // filter's files.
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parentIndex) const override {
        auto* fs = qobject_cast<QFileSystemModel*>(sourceModel());
        // An index outside the list, such as the -1 of an unknown filter name, switches filtering
        // off and shows everything.
        if (!fs || active_ < 0 || active_ >= static_cast<int>(filters_.size())) return true;
        const QModelIndex idx = fs->index(row, 0, parentIndex);
        // Folders pass whatever their name, or the user couldn't navigate into them.
        if (fs->isDir(idx)) return true;
        return filters_[static_cast<std::size_t>(active_)].acceptName(fs->fileName(idx).toStdString());
    }

private:
    // A copy, so the proxy doesn't depend on how long the caller's vector lives.
    std::vector<MyFileFilter> filters_;
    int active_ = 0;
};

Dialogs defaultDialogs;
// Null means defaultDialogs. The object isn't owned, so it must stay alive until setDialogs
// replaces it.
Dialogs* current = nullptr;
QString lastFolder;

}  // namespace

void rememberFolderOf(const QString& file) {
    if (!file.isEmpty()) lastFolder = QFileInfo(file).absolutePath();
}

QString startFolder() {
    // The remembered folder may have been deleted or unmounted since, so it is checked at each
    // use.
    return !lastFolder.isEmpty() && QFileInfo(lastFolder).isDir() ? lastFolder : QDir::homePath();
}

QString suggestedMarkedName(const QString& cover) {
    const QFileInfo info(cover);
    // completeBaseName drops only the last extension: "song.live.mp3" becomes
    // "song.live-marked.mp3", not "song-marked.mp3".
    return info.absoluteDir().filePath(info.completeBaseName() + "-marked.mp3");
}

std::unique_ptr<QFileDialog> makeFileDialog(QWidget* parent, const std::vector<MyFileFilter>& filters,
                                            int selected, bool forSaving) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // The proxy model below works only in Qt's own dialog; a native one would ignore it.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setDirectory(startFolder());
    // The cast gives null for a parent that isn't a work window, and the dialog then stays in
    // startFolder without a suggested name.
    if (auto* window = qobject_cast<WorkWindow*>(parent); forSaving && window && !window->fileMP3.isEmpty()) {
        const QString suggested = suggestedMarkedName(window->fileMP3);
        dialog->setDirectory(QFileInfo(suggested).absolutePath());
        dialog->selectFile(suggested);
    }

    // The dialog owns the proxy as its child. setProxyModel also gives the proxy its source model,
    // which useFilter and filterAcceptsRow need.
    auto* proxy = new FilterProxy(filters, dialog.get());
    dialog->setProxyModel(proxy);

    QStringList names;
    for (const auto& f : filters) names << QString::fromStdString(f.getDescription());
    dialog->setNameFilters(names);

    // QFileDialog reads patterns out of the "(...)" of each description; our filters decide instead.
    auto useFilter = [d = dialog.get(), proxy, names](const QString& name) {
        if (auto* fs = qobject_cast<QFileSystemModel*>(proxy->sourceModel())) {
            // Clears the patterns that the dialog has put on the model, which would otherwise hide
            // files before the proxy sees them. The next call has refused names hidden instead of
            // greyed out.
            fs->setNameFilters({});
            fs->setNameFilterDisables(false);
        }
        // Looks the filter up by its description, so two filters with the same description would
        // both select the first.
        proxy->setActive(static_cast<int>(names.indexOf(name)));
        (void)d;
    };
    QObject::connect(dialog.get(), &QFileDialog::filterSelected, dialog.get(), useFilter);
    if (selected >= 0 && selected < names.size()) dialog->selectNameFilter(names[selected]);
    // filterSelected reports the user's choices, so the opening filter is applied by hand, also
    // when `selected` is out of range.
    useFilter(dialog->selectedNameFilter());
    return dialog;
}

namespace {
FileChoice runChooser(QWidget* parent, const std::vector<MyFileFilter>& filters, int selected,
                      bool forSaving) {
    auto dialog = makeFileDialog(parent, filters, selected, forSaving);
    FileChoice choice;
    choice.approved = dialog->exec() == QDialog::Accepted;
    // Read whatever the outcome, so a cancelled chooser can still report a file; callers must
    // check `approved`. Only an approved choice changes the remembered folder.
    const QStringList files = dialog->selectedFiles();
    if (!files.isEmpty()) {
        choice.selectedFile = QFileInfo(files.front()).absoluteFilePath();
        choice.displayName = QFileInfo(files.front()).fileName();
    }
    choice.directory = dialog->directory().absolutePath();
    if (choice.approved) rememberFolderOf(choice.selectedFile);
    return choice;
}
}  // namespace

FileChoice Dialogs::chooseOpenFile(QWidget* parent, const std::vector<MyFileFilter>& filters, int selected) {
    return runChooser(parent, filters, selected, false);
}

FileChoice Dialogs::chooseSaveFile(QWidget* parent, const std::vector<MyFileFilter>& filters, int selected) {
    return runChooser(parent, filters, selected, true);
}

QStringList Dialogs::chooseOpenFiles(QWidget* parent, const std::vector<MyFileFilter>& filters,
                                     int selected) {
    auto dialog = makeFileDialog(parent, filters, selected, false);
    // Widens the single-file mode set by makeFileDialog; the filters and start folder stay as they
    // were.
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (dialog->exec() != QDialog::Accepted) return {};
    QStringList files;
    for (const QString& f : dialog->selectedFiles()) files << QFileInfo(f).absoluteFilePath();
    if (!files.isEmpty()) rememberFolderOf(files.front());
    return files;
}

QString Dialogs::chooseFolder(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title, startFolder());
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString folder = QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
    // Set directly, because rememberFolderOf would store the parent: for "/music/out" it would
    // keep "/music".
    lastFolder = folder;
    return folder;
}

void Dialogs::showMessage(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool Dialogs::askYesNo(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Enter, Escape and the close box all end in No, so only a deliberate Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("Dialogs", "Ya"));
    box.button(QMessageBox::No)->setText(QCoreApplication::translate("Dialogs", "Tidak"));
    return box.exec() == QMessageBox::Yes;
}

Dialogs& dialogs() { return current ? *current : defaultDialogs; }

void setDialogs(Dialogs* d) { current = d; }

}  // namespace sonavell::gui
