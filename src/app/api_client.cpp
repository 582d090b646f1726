// ERP REST client: to be written. The factory exists so the bridge frame links.
#include "api_client.hpp"

class ApiClient {};

std::shared_ptr<ApiClient> criar_api_client(const Config&) { return std::make_shared<ApiClient>(); }
