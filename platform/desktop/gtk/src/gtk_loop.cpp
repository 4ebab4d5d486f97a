// The GTK desktop's loop: jobs posted to it and the shell's events queued from it.
#include "gtk_desktop_impl.hpp"

namespace quorel::platform::desktop::gtk {

// Runs the main loop and brings work onto its thread. Jobs go through post, which drops them once
// alive_ has expired; client events wait in events_ until one posted job drains them in order.
// Without a client they stay queued, and the first job of run schedules them.
void GtkDesktop::run(LoopClient& client) {
  client_ = &client;
  loop_ = g_main_loop_new(nullptr, FALSE);
  running_ = true;
  post([this] {
    wake_pending_ = false;
    if (client_ != nullptr) client_->on_wake();
    schedule_dispatch();
  });
  g_main_loop_run(loop_);
  running_ = false;
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  client_ = nullptr;
}

void GtkDesktop::wake() {
  // Wakes that arrive before the job runs fold into one. The flag is cleared before on_wake, so a
  // wake during it posts again.
  if (wake_pending_.exchange(true)) return;
  post([this] {
    wake_pending_ = false;
    if (client_ != nullptr) client_->on_wake();
  });
}

void GtkDesktop::quit() {
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

bool GtkDesktop::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

void GtkDesktop::post(std::function<void()> job) {
  post_to_loop([alive = std::weak_ptr<int>(alive_), job = std::move(job)] {
    if (alive.lock()) job();
  });
}

void GtkDesktop::queue(std::function<void(LoopClient&)> event) {
  {
    std::lock_guard lock(queue_mutex_);
    events_.push_back(std::move(event));
  }
  schedule_dispatch();
}

void GtkDesktop::schedule_dispatch() {
  if (client_ == nullptr || dispatch_pending_) return;
  {
    std::lock_guard lock(queue_mutex_);
    if (events_.empty()) return;
  }
  dispatch_pending_ = true;
  post([this] {
    dispatch_pending_ = false;
    for (;;) {
      std::function<void(LoopClient&)> next;
      {
        std::lock_guard lock(queue_mutex_);
        if (events_.empty() || client_ == nullptr) break;
        next = std::move(events_.front());
        events_.pop_front();
      }
      // Called with queue_mutex_ released, so an event may queue another.
      next(*client_);
    }
  });
}

}  // namespace quorel::platform::desktop::gtk
