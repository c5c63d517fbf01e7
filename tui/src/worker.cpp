#include "worker.h"

#include <thread>
#include <utility>

namespace corvane::tui {

namespace {

std::pair<Sender<std::function<void()>>, Receiver<std::function<void()>>> job_channel() {
    return make_channel<std::function<void()>>();
}

}  // namespace

Worker::Worker() : Worker(job_channel()) {}

Worker::Worker(std::pair<Sender<std::function<void()>>, Receiver<std::function<void()>>> channel)
    : jobs_(std::move(channel.first)),
      thread_(std::thread([jobs = std::move(channel.second)]() mutable {
          while (auto job = jobs.recv()) (*job)();
      })) {}

void Worker::post(std::function<void()> job) { jobs_.send(std::move(job)); }

}  // namespace corvane::tui
