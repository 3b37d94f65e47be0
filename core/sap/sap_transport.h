#pragma once
// The SAP sockets of one physical interface: one sends to the SAP group, one
// listens on it, both pinned to the interface.

#include <cstdint>
#include <string>

#include "core/base/fd.h"
#include "core/base/ipv4.h"
#include "core/base/result.h"
#include "core/net/network_interface.h"
#include "core/profile/interface_selection.h"
#include "core/sap/sap_io.h"

namespace tonvik {

inline constexpr Ipv4 kSapGroup{239, 255, 255, 255};
inline constexpr std::uint16_t kSapPort = 9875;
inline constexpr int kSapMulticastTtl = 255;

class SapTransport final : public SapIo {
 public:
  SapTransport(std::string interface_id, Ipv4 source, Fd send_socket, Fd receive_socket, std::uint32_t index)
      : interface_id_(std::move(interface_id)),
        source_(source),
        send_socket_(std::move(send_socket)),
        receive_socket_(std::move(receive_socket)),
        index_(index) {}

  [[nodiscard]] Status revalidate() override;
  [[nodiscard]] SapReceive receive(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] Status send(std::span<const std::uint8_t> datagram) override;

  [[nodiscard]] const std::string& interface_id() const { return interface_id_; }
  [[nodiscard]] const Ipv4& source() const { return source_; }
  [[nodiscard]] std::uint32_t index() const { return index_; }

 private:
  std::string interface_id_;
  Ipv4 source_;
  Fd send_socket_;
  Fd receive_socket_;
  std::uint32_t index_;
};

namespace platform {

/// The current inventory entry of a SAP selection: a physical, up interface
/// with a unicast address and (when `check_index`) the index `expected_index`.
/// Messages: the inventory's failure, "Selected SAP interface/address changed;
/// refresh and reselect", "SAP requires the selected current, up, supported
/// physical IPv4 interface".
[[nodiscard]] Result<Interface> revalidate_sap_selection(const InterfaceSelection& selection, bool check_index,
                                                         std::uint32_t expected_index);

/// The same check against an inventory at hand.
[[nodiscard]] Result<Interface> check_sap_selection(std::span<const Interface> inventory,
                                                    const InterfaceSelection& selection, bool check_index,
                                                    std::uint32_t expected_index);

/// Opens both sockets of a selection; nothing stays open on failure. A socket
/// failure answers the system's error text.
[[nodiscard]] Result<SapTransport> open_sap_transport(const InterfaceSelection& selection);

}  // namespace platform
}  // namespace tonvik
