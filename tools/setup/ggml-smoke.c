/* Proves that the prepared ggml loads and computes here: softmax(A·b) on the CPU back end. */
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <math.h>
#include <stdio.h>

/* Exits with 0 when the computed value is within 1e-5 of the expected one, 1 when there is no CPU
   back end or the computation fails or is off, and 2 when the folder argument is missing. */
int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    ggml_backend_load_all_from_path(argv[1]);
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (device == NULL)
    {
        fprintf(stderr, "ggml found no CPU back end in %s\n", argv[1]);
        return 1;
    }
    ggml_backend_t backend = ggml_backend_dev_init(device, NULL);
    /* The last field turns off data allocation, so the context needs room only for the graph and
       tensor headers: up to eight, of which four are used. */
    struct ggml_init_params params = { ggml_tensor_overhead() * 8 + ggml_graph_overhead(), NULL, true };
    struct ggml_context *ctx = ggml_init(params);
    struct ggml_tensor *a = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 2, 2);
    struct ggml_tensor *b = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 2, 1);
    struct ggml_tensor *result = ggml_soft_max(ctx, ggml_mul_mat(ctx, a, b));
    struct ggml_cgraph *graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, result);
    /* The inputs need memory on the back end before the tensor_set calls below can fill them. */
    ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
    const float identity[4] = { 1, 0, 0, 1 }, vector[2] = { 2, 0 };
    float out[2] = { 0, 0 };
    ggml_backend_tensor_set(a, identity, 0, sizeof identity);
    ggml_backend_tensor_set(b, vector, 0, sizeof vector);
    ggml_gallocr_t allocator = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend));
    int ok = ggml_gallocr_alloc_graph(allocator, graph) && ggml_backend_graph_compute(backend, graph) == GGML_STATUS_SUCCESS;
    if (ok)
        ggml_backend_tensor_get(result, out, 0, sizeof out);
    /* A is the identity, so the product is (2, 0), and the first softmax value is e^2 / (e^2 + 1)
       = 1 / (1 + e^-2), about 0.880797. */
    const double expected = 1.0 / (1.0 + exp(-2.0));
    printf("ggml %s on %s: %.6f (expected %.6f)\n", ggml_version(), ggml_backend_name(backend), out[0], expected);
    ggml_gallocr_free(allocator);
    ggml_backend_buffer_free(buffer);
    ggml_free(ctx);
    ggml_backend_free(backend);
    return ok && fabs(out[0] - expected) < 1e-5 ? 0 : 1;
}
