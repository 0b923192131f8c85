// ARM C++ classes whose objects host code calls through their virtual
// tables, as a device's framework calls the stream, binder and listener
// subclasses of an application: a stream (read, rewind), a service and a
// subclass that inherits its onTransact (two virtual tables, one method),
// and a method whose name no host class has. The library needs
// libandroid.so, which brings class bridging to it. Freestanding: no C or
// C++ run-time library, so the two type-info virtual tables that the
// compiler refers to are defined here.
namespace android {
class Parcel;
}

void* classTypeInfoVtable[4] __asm__("_ZTVN10__cxxabiv117__class_type_infoE");
void* subclassTypeInfoVtable[4] __asm__("_ZTVN10__cxxabiv120__si_class_type_infoE");

class SumStream {
 public:
  virtual unsigned read(void* buffer, unsigned size);
  virtual bool rewind();
  virtual int unbridged(int x);
  unsigned position = 0;
  unsigned reads = 0;
};

// Fills the buffer with the stream's next bytes (position, position + 1,
// ...) and counts the call.
unsigned SumStream::read(void* buffer, unsigned size) {
  unsigned char* out = (unsigned char*)buffer;
  for (unsigned i = 0; i < size; i++) out[i] = (unsigned char)(position + i);
  position += size;
  reads++;
  return size;
}

bool SumStream::rewind() {
  bool moved = position != 0;
  position = 0;
  return moved;
}

int SumStream::unbridged(int x) { return x + 1; }

class Service {
 public:
  virtual int onTransact(unsigned code, const android::Parcel& data, android::Parcel* reply, unsigned flags);
  int base = 1000;
};

// All five arguments show in the result: the code, the first word of the
// data, the flags (on the stack), and the reply written through.
int Service::onTransact(unsigned code, const android::Parcel& data, android::Parcel* reply, unsigned flags) {
  int first = *(const int*)&data;
  *(int*)reply = first * 2;
  return base + (int)code * 100 + first + (int)flags * 7;
}

class LocalService : public Service {
 public:
  LocalService() { base = 5000; }
};

SumStream theStream;
Service theService;
LocalService theLocalService;

extern "C" {
void* Java_Classes_stream(void*, void*) { return &theStream; }
void* Java_Classes_service(void*, void*) { return &theService; }
void* Java_Classes_localService(void*, void*) { return &theLocalService; }

// ARM code's own virtual call of read, through the same slot: the object
// comes from the host, so the call cannot be devirtualised.
int Java_Classes_readFromArm(void*, void*, SumStream* stream, int size) {
  unsigned char buffer[16];
  if (size > 16) size = 16;
  unsigned n = stream->read(buffer, (unsigned)size);
  int sum = 0;
  for (unsigned i = 0; i < n; i++) sum += buffer[i];
  return sum;
}
}
