// The SSH-2 authentication and connection layer as the SSH backend's
// connection record takes it: install ssh2_make_authconn_layer with
// ssh_set_layer_factories.
#pragma once

#include <memory>

namespace korvit {

class SshConnection;
class Ssh2Layer;

std::unique_ptr<Ssh2Layer> ssh2_make_authconn_layer(SshConnection& ssh);

} // namespace korvit
