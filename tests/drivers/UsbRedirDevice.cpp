/*
 * Plugs the emulated chip into qemu by speaking the usbredir protocol over a socket, on the side
 * that owns the device. OnReadable feeds the parser, which calls back through its priv pointer
 * into this object. Control requests go to the chip and their line changes to the change callback;
 * bulk-out data goes to the tester-bytes callback. Bytes for the guest meet its waiting bulk-in
 * requests in two queues. The send calls only queue packets in the parser, so Flush must run after
 * ToTester for its bytes to leave promptly.
 */
#include "UsbRedirDevice.h"

#include <unistd.h>
#include <usbredirparser.h>

#include <cerrno>
#include <cstring>

namespace offaccel::drivers {

namespace {

UsbRedirDevice& Device(void* priv) {
  return *static_cast<UsbRedirDevice*>(priv);
}

int ReadSocket(void* priv, uint8_t* data, int count) {
  const ssize_t got = read(Device(priv).Socket(), data, static_cast<size_t>(count));
  // The parser takes 0 as "nothing now" and -1 as an error. A read of 0 bytes means that the peer
  // has closed, so it must become -1; OnReadable then marks the device closed.
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;
}

int WriteSocket(void* priv, uint8_t* data, int count) {
  const ssize_t put = write(Device(priv).Socket(), data, static_cast<size_t>(count));
  if (put >= 0) return static_cast<int>(put);
  // With 0 the parser keeps the unsent data queued for a later try.
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

void ParserLog(void* priv, int level, const char* message) {
  // Lower levels are more severe, so errors and warnings pass and the chattier levels are dropped.
  if (level <= usbredirparser_warning) Device(priv).Log(std::string("usbredir: ") + message);
}

// The endpoint's slot in usbredir's tables: direction bit, then number.
int Slot(uint8_t endpoint) {
  // Bulk-in 0x82 gives 0x10 | 2 = 18 and bulk-out 0x02 gives 2, so the two directions of one
  // number never collide.
  return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F);
}

void Hello(void* priv, usb_redir_hello_header*) {
  Device(priv).OnHello();
}
void Reset(void*) {}
// The chip has a single configuration, so any choice is accepted. As in the callbacks below, the
// reply repeats the request's id, by which the peer matches it.
void SetConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* header) {
  usb_redir_configuration_status_header status{usb_redir_success, header->configuration};
  usbredirparser_send_configuration_status(Device(priv).Parser(), id, &status);
}
void GetConfiguration(void* priv, uint64_t id) {
  usb_redir_configuration_status_header status{usb_redir_success, 1};
  usbredirparser_send_configuration_status(Device(priv).Parser(), id, &status);
}
void SetAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* header) {
  usb_redir_alt_setting_status_header status{usb_redir_success, header->interface, header->alt};
  usbredirparser_send_alt_setting_status(Device(priv).Parser(), id, &status);
}
void GetAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* header) {
  usb_redir_alt_setting_status_header status{usb_redir_success, header->interface, 0};
  usbredirparser_send_alt_setting_status(Device(priv).Parser(), id, &status);
}
// Polling is only acknowledged; no code in this file sends an interrupt packet, so the guest sees
// no modem status changes there.
void StartInterrupt(void* priv, uint64_t id, usb_redir_start_interrupt_receiving_header* header) {
  usb_redir_interrupt_receiving_status_header status{usb_redir_success, header->endpoint};
  usbredirparser_send_interrupt_receiving_status(Device(priv).Parser(), id, &status);
}
void StopInterrupt(void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* header) {
  usb_redir_interrupt_receiving_status_header status{usb_redir_success, header->endpoint};
  usbredirparser_send_interrupt_receiving_status(Device(priv).Parser(), id, &status);
}
void Cancel(void* priv, uint64_t id) {
  Device(priv).OnCancel(id);
}
void Control(void* priv, uint64_t id, usb_redir_control_packet_header* header, uint8_t* data,
             int length) {
  Device(priv).OnControl(id, header, data, length);
}
void Bulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* header, uint8_t* data,
          int length) {
  Device(priv).OnBulk(id, header, data, length);
}
// Packet data belongs to the callback once it is handed over, so even ignored data has to be
// freed.
void Interrupt(void* priv, uint64_t, usb_redir_interrupt_packet_header*, uint8_t* data, int) {
  if (data) usbredirparser_free_packet_data(Device(priv).Parser(), data);
}
// The rules array also passes to the callback, which must free it; the rules themselves are not
// applied.
void FilterFilter(void*, usbredirfilter_rule* rules, int) {
  free(rules);
}
void DisconnectAck(void*) {}

}  // namespace

// Members initialise in the order the class declares them, so chip_ has to be declared before
// log_: it copies the log function that log_ then moves out.
UsbRedirDevice::UsbRedirDevice(UsbChipKind kind, int socket, TesterBytes testerBytes,
                               std::function<void(const LineChange&)> change,
                               std::function<void(const std::string&)> log)
    : socket_(socket),
      chip_(kind, log),
      testerBytes_(std::move(testerBytes)),
      change_(std::move(change)),
      log_(std::move(log)) {
  parser_ = usbredirparser_create();
  // The callbacks find the object through this pointer, so it must stay at the same address as
  // long as the parser lives.
  parser_->priv = this;
  parser_->log_func = ParserLog;
  parser_->read_func = ReadSocket;
  parser_->write_func = WriteSocket;
  parser_->hello_func = Hello;
  parser_->reset_func = Reset;
  parser_->set_configuration_func = SetConfiguration;
  parser_->get_configuration_func = GetConfiguration;
  parser_->set_alt_setting_func = SetAltSetting;
  parser_->get_alt_setting_func = GetAltSetting;
  parser_->start_interrupt_receiving_func = StartInterrupt;
  parser_->stop_interrupt_receiving_func = StopInterrupt;
  parser_->cancel_data_packet_func = Cancel;
  parser_->control_packet_func = Control;
  parser_->bulk_packet_func = Bulk;
  parser_->interrupt_packet_func = Interrupt;
  parser_->filter_filter_func = FilterFilter;
  parser_->device_disconnect_ack_func = DisconnectAck;
  // qemu's xHCI takes the device only with these capabilities announced.
  uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  for (const int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length,
                        usb_redir_cap_device_disconnect_ack, usb_redir_cap_filter}) {
    usbredirparser_caps_set_cap(caps, cap);
  }
  // Comes last because it queues our hello, built from these capabilities, and uses the functions
  // set above. The usb_host flag marks this end as the one that holds the device.
  usbredirparser_init(parser_, "offaccel drivers_peer", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
}

// Frees the parser only; the socket is left open.
UsbRedirDevice::~UsbRedirDevice() {
  usbredirparser_destroy(parser_);
}

// Describes the device once the peer has said hello. Interface and endpoints go first, so that the
// peer knows them when the connect message makes the device appear.
void UsbRedirDevice::OnHello() {
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = 1;
  interfaces.interface_class[0] = 0xFF;
  usbredirparser_send_interface_info(parser_, &interfaces);

  usb_redir_ep_info_header endpoints{};
  // Unused slots need the explicit invalid type: left at 0 they would be announced as control
  // endpoints.
  std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
  endpoints.type[Slot(0x00)] = usb_redir_type_control;
  endpoints.type[Slot(0x80)] = usb_redir_type_control;
  endpoints.max_packet_size[Slot(0x00)] = endpoints.max_packet_size[Slot(0x80)] = 64;
  for (const uint8_t bulk : {UsbChip::kBulkIn, UsbChip::kBulkOut}) {
    endpoints.type[Slot(bulk)] = usb_redir_type_bulk;
    endpoints.max_packet_size[Slot(bulk)] = chip_.MaxPacket();
  }
  // Has to agree with the configuration descriptor, which lists the interrupt endpoint for the
  // ch340 kinds only.
  if (chip_.VendorId() != 0x10C4) {
    endpoints.type[Slot(UsbChip::kInterruptIn)] = usb_redir_type_interrupt;
    endpoints.interval[Slot(UsbChip::kInterruptIn)] = 1;
    endpoints.max_packet_size[Slot(UsbChip::kInterruptIn)] = 8;
  }
  usbredirparser_send_ep_info(parser_, &endpoints);

  usb_redir_device_connect_header device{};
  device.speed = usb_redir_speed_full;
  device.device_class = chip_.VendorId() == 0x10C4 ? 0x00 : 0xFF;
  device.vendor_id = chip_.VendorId();
  device.product_id = chip_.ProductId();
  device.device_version_bcd = chip_.DeviceVersion();
  usbredirparser_send_device_connect(parser_, &device);
}

void UsbRedirDevice::OnControl(uint64_t id, const void* rawHeader, uint8_t* data, int length) {
  // The copy doubles as the reply header: endpoint and setup fields go back as they came, and only
  // status and length are replaced.
  usb_redir_control_packet_header header;
  std::memcpy(&header, rawHeader, sizeof header);
  ControlRequest request{header.requesttype, header.request, header.value,
                         header.index,       header.length,  {}};
  if (data) request.data.assign(data, data + length);
  std::vector<LineChange> changes;
  const ControlAnswer answer = chip_.Control(request, HostNow(), changes);
  if (data) usbredirparser_free_packet_data(parser_, data);
  // The changes go out before the reply, so the far side has a new rate or break before the guest
  // can act on the request's completion.
  for (const LineChange& change : changes) change_(change);
  header.status = answer.stall ? usb_redir_stall : usb_redir_success;
  const bool in = (header.requesttype & 0x80) != 0;
  std::vector<uint8_t> reply = in ? answer.data : std::vector<uint8_t>();
  // For a read the length counts the bytes returned, for a write the bytes accepted. A stall
  // reports 0 either way, since a stalled read has no data.
  header.length =
      static_cast<uint16_t>(in ? reply.size() : (answer.stall ? 0 : request.data.size()));
  usbredirparser_send_control_packet(parser_, id, &header, reply.empty() ? nullptr : reply.data(),
                                     static_cast<int>(reply.size()));
}

void UsbRedirDevice::OnBulk(uint64_t id, const void* rawHeader, uint8_t* data, int length) {
  usb_redir_bulk_packet_header header;
  std::memcpy(&header, rawHeader, sizeof header);
  if (header.endpoint & 0x80) {
    // A bulk-in request is parked until there are bytes for it, which may be at once. Its length
    // comes in two halves: low 0 and high 1 make 65536.
    pendingIn_.push_back({id, header.length | static_cast<uint32_t>(header.length_high) << 16});
    CompleteBulkIn();
    return;
  }
  // Stamped before the copying and the callback, so the time is as near to arrival as possible.
  const HostTime at = HostNow();
  std::vector<uint8_t> bytes;
  if (data) bytes.assign(data, data + length);
  if (data) usbredirparser_free_packet_data(parser_, data);
  if (!bytes.empty()) testerBytes_(bytes, at);
  // The header's length stays as received, which tells the guest that the whole packet was taken.
  header.status = usb_redir_success;
  usbredirparser_send_bulk_packet(parser_, id, &header, nullptr, 0);
}

// Only a request still waiting gets a cancelled reply. An id not found has been answered already,
// and a second reply for it would be wrong.
void UsbRedirDevice::OnCancel(uint64_t id) {
  for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
    if (it->id != id) continue;
    usb_redir_bulk_packet_header header{};
    header.endpoint = UsbChip::kBulkIn;
    header.status = usb_redir_cancelled;
    usbredirparser_send_bulk_packet(parser_, id, &header, nullptr, 0);
    pendingIn_.erase(it);
    return;
  }
}

// Bytes that find no waiting request stay in toTester_ until the guest's next bulk-in request.
void UsbRedirDevice::ToTester(const std::vector<uint8_t>& bytes) {
  toTester_.insert(toTester_.end(), bytes.begin(), bytes.end());
  CompleteBulkIn();
}

// Each bulk-in request the driver keeps waiting takes what has come, as a
// chip hands over its receive buffer.
void UsbRedirDevice::CompleteBulkIn() {
  while (!pendingIn_.empty() && !toTester_.empty()) {
    const PendingIn request = pendingIn_.front();
    pendingIn_.pop_front();
    // A request completes with whatever is there, even less than it asked for. With 40 bytes
    // queued and two requests of 32, the first takes 32 and the second 8; a third would keep
    // waiting, as empty replies are not sent.
    const size_t count = std::min<size_t>(request.length, toTester_.size());
    std::vector<uint8_t> bytes(toTester_.begin(), toTester_.begin() + static_cast<long>(count));
    toTester_.erase(toTester_.begin(), toTester_.begin() + static_cast<long>(count));
    usb_redir_bulk_packet_header header{};
    header.endpoint = UsbChip::kBulkIn;
    header.status = usb_redir_success;
    header.length = static_cast<uint16_t>(count & 0xFFFF);
    header.length_high = static_cast<uint16_t>(count >> 16);
    usbredirparser_send_bulk_packet(parser_, request.id, &header, bytes.data(),
                                    static_cast<int>(bytes.size()));
  }
}

bool UsbRedirDevice::OnReadable() {
  // Only an I/O error closes the device; a packet that the parser cannot make sense of does not.
  // Callbacks run inside this call, so the flush after it sends the replies they queued.
  if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error) closed_ = true;
  Flush();
  return !closed_;
}

void UsbRedirDevice::Flush() {
  while (usbredirparser_has_data_to_write(parser_)) {
    if (usbredirparser_do_write(parser_) != 0) break;
  }
}

}  // namespace offaccel::drivers
