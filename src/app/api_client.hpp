// ERP REST client: connection, login (OAuth2 password/refresh or basic), catalogue reads and actions.
#pragma once

#include <memory>

#include "config.hpp"

class ApiClient;

// A new client for this configuration (deployment credentials take precedence over the configured login).
std::shared_ptr<ApiClient> criar_api_client(const Config& cfg);
