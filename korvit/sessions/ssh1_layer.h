// The SSH-1 protocol as the SSH backend's connection record takes it:
// install ssh1_make_layer with ssh_set_layer_factories (or
// ssh_set_default_ssh1_layer) so that a server speaking only SSH-1, or a
// configuration asking for it, gets a working connection.
#pragma once

#include <memory>

namespace korvit {

class SshConnection;
class Ssh1Layer;

std::unique_ptr<Ssh1Layer> ssh1_make_layer(SshConnection& ssh);

} // namespace korvit
