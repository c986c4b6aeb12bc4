// A small program that attaches to the database named by its arguments
// (server, path, user, password), hands the attachment to the client
// library's connection pool and returns from main with the pool still
// holding it. Exit status 0 when it got that far, 2 on wrong arguments,
// 3 when the attachment could not be made or pooled.
#include <exception>
#include <iostream>

#include "db/client/IB_ClientLib.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "rtl/rtlComponent.h"

int main(int argc, char** argv) {
  using namespace lumbro;
  if (argc != 5) return 2;
  try {
    auto* connection = new TIB_Connection(nullptr);
    connection->SetProtocol(cpTCP_IP);
    connection->SetServer(argv[1]);
    connection->SetPath(argv[2]);
    connection->SetUsername(argv[3]);
    connection->SetPassword(argv[4]);
    connection->Connect();
    connection->DisconnectToPool();
    const bool pooled = !connection->Connected() && GetDefaultClientLib()->ConnectionPoolCount() == 1;
    TComponent::Free(connection);
    return pooled ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 3;
  }
}
