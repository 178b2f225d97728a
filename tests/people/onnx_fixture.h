/*
 * Encodes a small ONNX model by hand in protobuf wire format, so tests need neither the protobuf
 * nor the onnx library to make one. Each onnx_ helper fills a fresh ProtoWriter with the fields of
 * one message, and the caller embeds its finished bytes in a parent. Work therefore runs from the
 * inside out: nodes, weights and value descriptions go into the graph, the graph goes into the
 * model, and the model goes to disk. Tensor names alone link the nodes, so a name must match
 * wherever it appears.
 */
#pragma once
// A small face-recogniser model written by code: input "data" [1,3,112,112],
// a 14x14 average pool, a flatten and a fully connected layer to the 128-value
// output "fc1". The recogniser of the face engines loads it like the real model,
// so the feature, alignment and matching paths run for real in tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tidyfold::testing {

class ProtoWriter {
public:
    // Writes seven bits per byte, lowest group first, with the top bit set while more bytes
    // follow: 300 becomes AC 02.
    void varint(uint64_t v)
    {
        while (v >= 0x80) {
            m_bytes.append(char((v & 0x7F) | 0x80));
            v >>= 7;
        }
        m_bytes.append(char(v));
    }
    // Packs the field number above the three wire type bits: field 1 with wire type 2 gives 0A,
    // while field 20 with wire type 0 gives 160 and so takes two bytes, A0 01.
    void key(int field, int wire) { varint(uint64_t(field) << 3 | uint64_t(wire)); }
    void int_field(int field, int64_t v)
    {
        key(field, 0);
        varint(uint64_t(v));
    }
    void bytes_field(int field, const QByteArray &b)
    {
        key(field, 2);
        varint(uint64_t(b.size()));
        m_bytes.append(b);
    }
    // The length prefix and bytes are taken now, so fields added to w afterwards do not reach this
    // message.
    void message(int field, const ProtoWriter &w) { bytes_field(field, w.m_bytes); }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

inline ProtoWriter onnx_ints_attribute(const char *name, const std::vector<int64_t> &values)
{
    ProtoWriter a;
    a.bytes_field(1, name);
    for (int64_t v : values)
        a.int_field(8, v);
    a.int_field(20, 7);  // INTS
    return a;
}

inline ProtoWriter onnx_int_attribute(const char *name, int64_t value)
{
    ProtoWriter a;
    a.bytes_field(1, name);
    a.int_field(3, value);
    a.int_field(20, 2);  // INT
    return a;
}

inline ProtoWriter onnx_node(const std::vector<const char *> &inputs, const char *output, const char *op,
                             const std::vector<ProtoWriter> &attributes)
{
    ProtoWriter n;
    for (const char *in : inputs)
        n.bytes_field(1, in);
    n.bytes_field(2, output);
    n.bytes_field(3, QByteArray(op) + "_node");
    n.bytes_field(4, op);
    for (const ProtoWriter &a : attributes)
        n.message(5, a);
    return n;
}

inline ProtoWriter onnx_tensor(const char *name, const std::vector<int64_t> &dims, const std::vector<float> &values)
{
    ProtoWriter t;
    for (int64_t d : dims)
        t.int_field(1, d);
    t.int_field(2, 1);  // FLOAT
    t.bytes_field(8, name);
    // Raw tensor data is little-endian in ONNX, and the floats are copied in host order, so this
    // relies on a little-endian host.
    QByteArray raw(int(values.size() * sizeof(float)), Qt::Uninitialized);
    std::memcpy(raw.data(), values.data(), std::size_t(raw.size()));
    t.bytes_field(9, raw);
    return t;
}

inline ProtoWriter onnx_value_info(const char *name, const std::vector<int64_t> &dims)
{
    ProtoWriter shape;
    for (int64_t d : dims) {
        ProtoWriter dim;
        dim.int_field(1, d);
        shape.message(1, dim);
    }
    ProtoWriter tensor_type;
    tensor_type.int_field(1, 1);  // FLOAT
    tensor_type.message(2, shape);
    ProtoWriter type;
    type.message(1, tensor_type);
    ProtoWriter info;
    info.bytes_field(1, name);
    info.message(2, type);
    return info;
}

// Writes the model to path; the weights come from a fixed seed, so every run
// writes the same model.
inline bool write_test_recognizer_model(const QString &path)
{
    std::mt19937 rng(20261226u);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    // Pooling 112x112 by 14 leaves 8x8 cells in 3 channels, which flatten to the 192 inputs of
    // each of the 128 outputs.
    std::vector<float> weights(128 * 192), bias(128, 0.0f);
    for (float &w : weights)
        w = dist(rng);

    ProtoWriter graph;
    graph.message(1, onnx_node({"data"}, "pool", "AveragePool",
                               {onnx_ints_attribute("kernel_shape", {14, 14}), onnx_ints_attribute("strides", {14, 14})}));
    graph.message(1, onnx_node({"pool"}, "flat", "Flatten", {onnx_int_attribute("axis", 1)}));
    // W is stored as outputs by inputs, 128x192, so Gemm must transpose it to multiply the 1x192
    // row.
    graph.message(1, onnx_node({"flat", "W", "B"}, "fc1", "Gemm", {onnx_int_attribute("transB", 1)}));
    graph.bytes_field(2, "test_recognizer");
    graph.message(5, onnx_tensor("W", {128, 192}, weights));
    graph.message(5, onnx_tensor("B", {128}, bias));
    graph.message(11, onnx_value_info("data", {1, 3, 112, 112}));
    graph.message(12, onnx_value_info("fc1", {1, 128}));

    ProtoWriter opset;
    opset.bytes_field(1, "");
    opset.int_field(2, 11);
    ProtoWriter model;
    model.int_field(1, 6);
    model.bytes_field(2, "tidyfold-tests");
    model.message(7, graph);
    model.message(8, opset);

    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(model.bytes()) == model.bytes().size();
}

}  // namespace tidyfold::testing
