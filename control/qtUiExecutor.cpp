#include "control/qtUiExecutor.h"

#include <QMetaObject>

namespace dorvane {

QtUiExecutor::QtUiExecutor(QObject* context) : context_(context) {
    if (!context_) context_ = own_ = new QObject;
}

QtUiExecutor::~QtUiExecutor() { delete own_; }

void QtUiExecutor::post(std::function<void()> task) {
    // Queued to the context's thread; thread-safe, returns at once.
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

}  // namespace dorvane
