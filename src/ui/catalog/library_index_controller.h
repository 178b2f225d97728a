#pragma once
// The window side of the library index: the "Index Timeline" start and its
// result. Lives on the GUI thread; the run itself holds only the shared catalog.
#include "catalog/library_index.h"
#include "ui/ops/window_context.h"

#include <QObject>
#include <QVariant>
#include <functional>
#include <memory>

namespace tidyfold {

class LibraryIndexController : public QObject {
    Q_OBJECT
public:
    // set_dashboard_result_line writes the dashboard's result line (the cleanup
    // dashboard's own setter); index_done is connected here.
    LibraryIndexController(const WindowContext &context, std::shared_ptr<ScanCatalog> catalog,
                           std::function<void(const QString &)> set_dashboard_result_line = {},
                           QObject *parent = nullptr);

    // Starts the index run on the library folder, or says why it cannot.
    void index_library();

public Q_SLOTS:
    void _on_index_done(const QVariant &idx);

private:
    WindowContext m_context;
    std::shared_ptr<ScanCatalog> m_catalog;
    std::function<void(const QString &)> m_set_dashboard_result_line;
};

}  // namespace tidyfold
