// The control server's hand-over to the user-interface thread in the Qt
// program: tasks are queued to the thread of a context object and run there
// by its event loop, in the order posted.
#pragma once

#include <QObject>

#include "control/controlServer.h"

namespace dorvane {

class QtUiExecutor final : public IUiExecutor {
public:
    // Tasks run on the thread that `context` lives in (created there when
    // null: the thread constructing the executor). Tasks still queued when the
    // executor is destroyed are dropped. A server that posts here must be
    // stopped before the executor (or its context) is destroyed.
    explicit QtUiExecutor(QObject* context = nullptr);
    ~QtUiExecutor() override;
    QtUiExecutor(const QtUiExecutor&) = delete;
    QtUiExecutor& operator=(const QtUiExecutor&) = delete;

    void post(std::function<void()> task) override;

private:
    QObject* context_;
    QObject* own_ = nullptr;
};

}  // namespace dorvane
