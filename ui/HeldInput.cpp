// Holding back a window's input during a listing.
#include "HeldInput.h"

#include <QCoreApplication>
#include <QWidget>

namespace {

// Types not listed, mouse moves and paints among them, pass through, so the window can still
// repaint while input is held.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
      return true;
    default:
      return false;
  }
}

}  // namespace

HeldInput::HeldInput(QWidget& window) : m_window(window) {}

HeldInput::~HeldInput() { StopHolding(); }

void HeldInput::Hold() {
  if (m_holding) return;
  QCoreApplication::instance()->installEventFilter(this);
  m_holding = true;
}

void HeldInput::StopHolding() {
  if (!m_holding) return;
  QCoreApplication::instance()->removeEventFilter(this);
  m_holding = false;
}

void HeldInput::Release() {
  // The filter must be gone before the posted events are delivered, or they would be caught and
  // held again.
  StopHolding();
  for (auto& [receiver, event] : m_held) {
    // postEvent takes ownership, hence release(); an event whose receiver has been destroyed stays
    // in m_held and is freed by clear().
    if (receiver) QCoreApplication::postEvent(receiver, event.release());
  }
  m_held.clear();
}

void HeldInput::Drop() {
  StopHolding();
  m_held.clear();
}

bool HeldInput::eventFilter(QObject* receiver, QEvent* event) {
  if (!IsUserInput(event->type()) || !receiver->isWidgetType()) return false;
  if (static_cast<QWidget*>(receiver)->window() != &m_window) return false;
  // The original event belongs to its sender and may not outlive this call, so a clone is kept;
  // returning true stops the original here.
  m_held.emplace_back(receiver, event->clone());
  return true;
}
