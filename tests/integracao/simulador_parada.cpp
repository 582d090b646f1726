// ERP simulator shutdown: once stopped it answers nothing, not even on a connection a client kept open, so the
// program's offline paths (queues, failed syncs) are what a stopped ERP really produces.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "simulador_fixture.hpp"

TEST(SimuladorErp, ParadoNaoRespondeNemEmConexaoMantida) {
  teste::SimuladorErp sim;
  httplib::Client cli("127.0.0.1", sim.porta());
  cli.set_keep_alive(true);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(2);
  auto antes = cli.Get("/_sim/estado");
  ASSERT_TRUE(antes);
  ASSERT_EQ(antes->status, 200);

  // SIGTERM while the client still holds its kept connection; parar() waits for the process to end.
  std::thread parada([&] { sim.parar(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto depois = cli.Get("/_sim/estado");
  parada.join();
  EXPECT_FALSE(depois) << "o simulador parado ainda respondeu " << (depois ? depois->status : 0);
}
