// Holds the user's input to one window while a job listing runs, so that a click or a key that arrives
// meanwhile neither nests a handler in the listing nor changes a selection under it; the input is handed
// back, in its order, once the listing has returned.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

class QWidget;

class HeldInput : public QObject {
 public:
  explicit HeldInput(QWidget& window);
  ~HeldInput() override;

  // From now on, input to the window is held back.
  void Hold();
  // Stops holding and posts the held input again, to be delivered after the current handler.
  void Release();
  // Stops holding and forgets the held input.
  void Drop();

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  void StopHolding();

  QWidget& m_window;
  bool m_holding = false;
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};
