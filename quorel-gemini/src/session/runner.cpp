// The thin layer that runs a SessionLoop on the runtime: every wait's outcome is handed to the
// loop on the session's strand, and the loop is polled once per batch of outcomes. The poll is
// posted, so outcomes that were already queued on the strand (a frame that arrived before a
// deadline was noticed) are all seen by the same poll, in the loop's order of branches.

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/error.hpp>

#include "quorel/gemini/runtime.hpp"
#include "quorel/gemini/session_task.hpp"

namespace quorel::gemini {

namespace {

namespace asio = boost::asio;

std::atomic<std::uint64_t> g_next_task_id{1};

class SessionRunner final : public SessionIo, public std::enable_shared_from_this<SessionRunner> {
 public:
  SessionRunner(SessionTaskInputs in, const SessionContext& context,
                std::shared_ptr<TaskOwner> owner)
      : strand_(asio::make_strand(context.executor)),
        blocking_(context.blocking),
        timers_(context.timers),
        transport_(context.transport),
        owner_(std::move(owner)),
        id_(g_next_task_id.fetch_add(1)),
        url_(std::move(in.endpoints.live_websocket)),
        connect_timeout_(in.config.connect_timeout),
        key_source_(std::move(in.key_source)),
        shared_(in.shared),
        outgoing_(std::move(in.outgoing)),
        loop_(SessionLoop::Params{std::move(in.config), std::move(in.request), std::move(in.shared),
                                  std::move(in.model_slot)},
              *this) {}

  // Dropped by the runtime before its end: nothing more is queued for the engine.
  ~SessionRunner() override { release(); }

  void start() {
    owner_->keep(id_, shared_from_this());
    asio::post(strand_, [weak = weak()] {
      if (auto self = weak.lock()) self->begin();
    });
  }

  // ---- SessionIo ----

  base::Instant now() const override { return timers_->clock().elapsed(); }

  void read_key() override {
    auto job = [source = std::move(key_source_), weak = weak(), strand = strand_]() mutable {
      KeyJobResult result = read_api_key_blocking(std::move(source));
      asio::post(strand, [weak, result = std::make_shared<KeyJobResult>(std::move(result))] {
        if (auto self = weak.lock())
          self->input([&](SessionLoop& l) { l.on_key(std::move(*result)); });
      });
    };
    if (!blocking_->spawn(std::move(job))) {
      // The pool is gone (the runtime stops): the job never runs and is taken as failed.
      input([](SessionLoop& l) { l.on_key(std::nullopt); });
    }
  }

  void connect(base::SecretBytes key) override {
    pending_ = transport_->connect_websocket(
        strand_, url_, std::move(key), connect_timeout_, [weak = weak()](ConnectResult r) {
          auto self = weak.lock();
          if (!self) return;
          self->pending_.reset();
          if (r) {
            self->socket_ = std::move(*r);
            self->socket_->set_control_callback([weak = self->weak()](LiveSocket::Control) {
              if (auto s = weak.lock())
                s->input([](SessionLoop& l) { l.on_frame(ReceivedFrame::control()); });
            });
            self->input([](SessionLoop& l) { l.on_connect({}); });
          } else {
            self->input(
                [kind = r.error()](SessionLoop& l) { l.on_connect(std::unexpected(kind)); });
          }
        });
  }

  void abandon_connect() override { pending_.reset(); }

  void write_text(std::string text) override {
    socket_->async_write_text(std::move(text), [weak = weak()](boost::system::error_code ec) {
      if (auto self = weak.lock()) self->input([ok = !ec](SessionLoop& l) { l.on_written(ok); });
    });
  }

  void read_frame() override {
    socket_->async_read([weak = weak()](boost::system::error_code ec, LiveSocket::Message m) {
      auto self = weak.lock();
      if (!self) return;
      ReceivedFrame frame;
      if (!ec) {
        frame = ReceivedFrame::message(std::move(m.payload));  // binary reads like text
      } else if (ec == boost::beast::websocket::error::closed) {
        frame = ReceivedFrame::close(self->socket_->close_frame());
      } else {
        frame = ReceivedFrame::lost();
      }
      self->input([&](SessionLoop& l) { l.on_frame(std::move(frame)); });
    });
  }

  void send_close() override {
    socket_->async_send_close(1000, [weak = weak()](boost::system::error_code ec) {
      if (auto self = weak.lock()) self->input([ok = !ec](SessionLoop& l) { l.on_close_sent(ok); });
    });
  }

  std::expected<OutgoingAudio, base::RecvError> next_outgoing() override {
    auto item = outgoing_->try_recv();
    if (!item && item.error() == base::RecvError::Empty) {
      outgoing_->wait(wake_on_strand());
    }
    return item;
  }

  void wake_at(base::OptInstant deadline) override {
    if (deadline == wake_deadline_ && wake_ticket_) return;
    cancel_timer();
    wake_deadline_ = deadline;
    if (!deadline) return;
    const std::uint64_t generation = ++wake_generation_;
    wake_ticket_ = timers_->start(*deadline, strand_, [weak = weak(), generation] {
      auto self = weak.lock();
      if (!self) return;
      if (self->wake_generation_ == generation) self->wake_ticket_.reset();
      self->request_poll();
    });
  }

  void end() override {
    release();
    owner_->release(id_);  // the last owner: this goes once the current handler returns
  }

 private:
  std::weak_ptr<SessionRunner> weak() { return weak_from_this(); }

  void begin() {
    shared_->close_notify().wait(wake_on_strand());
    loop_.start();
  }

  // A wake-up from another thread (the engine's close, a queued chunk): a poll on the strand.
  Wakeup::Waiter wake_on_strand() {
    return [weak = weak(), strand = strand_] {
      asio::post(strand, [weak] {
        if (auto self = weak.lock()) self->request_poll();
      });
    };
  }

  template <class Fn>
  void input(Fn&& fn) {
    if (loop_.ended()) return;
    fn(loop_);
    request_poll();
  }

  void request_poll() {
    if (poll_posted_ || loop_.ended()) return;
    poll_posted_ = true;
    asio::post(strand_, [weak = weak()] {
      auto self = weak.lock();
      if (!self) return;
      self->poll_posted_ = false;
      if (!self->loop_.ended()) self->loop_.poll();
    });
  }

  void cancel_timer() {
    if (wake_ticket_) timers_->cancel(*std::exchange(wake_ticket_, std::nullopt));
  }

  // The socket, the connect, the receiver and every wait. Outgoing items still queued are freed.
  void release() {
    cancel_timer();
    if (shared_) shared_->close_notify().cancel();
    shared_.reset();
    pending_.reset();
    socket_.reset();
    if (outgoing_) {
      outgoing_->cancel_wait();
      outgoing_.reset();
    }
    key_source_.reset();
  }

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<BlockingPool> blocking_;
  std::shared_ptr<ClockTimers> timers_;
  std::shared_ptr<const WebsocketTransport> transport_;
  std::shared_ptr<TaskOwner> owner_;
  const std::uint64_t id_;

  std::string url_;
  base::Duration connect_timeout_;
  std::shared_ptr<KeySource> key_source_;
  std::shared_ptr<SessionShared> shared_;
  std::optional<OutgoingReceiver> outgoing_;
  std::unique_ptr<PendingConnect> pending_;
  std::unique_ptr<LiveSocket> socket_;

  std::optional<ClockTimers::Ticket> wake_ticket_;
  std::uint64_t wake_generation_ = 0;
  base::OptInstant wake_deadline_;
  bool poll_posted_ = false;

  SessionLoop loop_;
};

}  // namespace

void run_live_session(SessionTaskInputs inputs, const SessionContext& context,
                      std::shared_ptr<TaskOwner> owner) {
  auto runner = std::make_shared<SessionRunner>(std::move(inputs), context, std::move(owner));
  runner->start();
}

}  // namespace quorel::gemini
