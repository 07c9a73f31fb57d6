"""The Qwen3-ASR configurations the reference lane builds the official model with, written once.

Sources, as the comments name them: "class" = the default of the official configuration classes
(qwen-asr 0.0.6's configuration_qwen3_asr.py: Qwen3ASRTextConfig, Qwen3ASRAudioEncoderConfig,
Qwen3ASRThinkerConfig); "card" = the model card's figures (parameters, layers, widths of the two sizes);
"engine" = the published layout as the engine's presets hold it (Qwen3DecoderConfig::qwen3ASR_0_6B and
qwen3ASR_1_7B, AudioEncoderConfig::qwen3ASR_0_6B and qwen3ASR; taken from the model's description the
engine was written from), which the checkpoints of the hub's repositories match tensor for tensor.
"""
import copy

# Special token ids of the Qwen3 vocabulary with the ASR tokens (engine: the prompt's ids, the forced
# aligner's kAudioStart/kAudioPad/kAudioEnd), in place of the class defaults (151646/151647, Qwen2-Audio's).
SPECIAL = {
    "audio_token_id": 151676,        # engine: <|audio_pad|>
    "audio_start_token_id": 151669,  # engine: <|audio_start|>
    "user_token_id": 872,            # class: "user"
}


def _config(text, audio):
    return {
        "architectures": ["Qwen3ASRForConditionalGeneration"],
        "model_type": "qwen3_asr",
        "thinker_config": dict(SPECIAL, text_config=text, audio_config=audio),
    }


QWEN3_ASR_0_6B = _config(
    text={
        "hidden_size": 1024,            # card, engine
        "num_hidden_layers": 28,        # card, engine
        "num_attention_heads": 16,      # engine (attention width 2048, wider than the stream)
        "num_key_value_heads": 8,       # engine
        "head_dim": 128,                # class, engine
        "intermediate_size": 3072,      # engine
        "vocab_size": 151936,           # class, engine
        "rms_norm_eps": 1e-06,          # class, engine
        "rope_theta": 1000000,          # engine (the class's 5e6 is not the published value)
        # The published repositories list thinker.lm_head.weight beside the token embedding, described as
        # tied to it: the official code ties the head to the embedding at load, whatever the file holds.
        "tie_word_embeddings": True,
        "hidden_act": "silu",           # class
        # The rotary embedding reads its sections from here (the modeling code has no default for the
        # dictionary itself); the class's sections of the half head width 64. Audio and text rows have
        # one position in all three, so this is plain RoPE.
        "rope_scaling": {"rope_type": "default", "mrope_section": [24, 20, 20], "interleaved": True},
    },
    audio={
        "num_mel_bins": 128,            # class, engine
        "d_model": 896,                 # engine
        "encoder_attention_heads": 14,  # engine
        "encoder_layers": 18,           # engine
        "encoder_ffn_dim": 3584,        # engine
        "downsample_hidden_size": 480,  # class, engine
        "output_dim": 1024,             # engine: the text width
        "n_window": 50,                 # engine: chunks of 100 mel frames (class: 100)
        "n_window_infer": 800,          # engine: windows of 8 chunks, 104 rows (class: 400)
        "conv_chunksize": 500,          # class
        "max_source_positions": 1500,   # class
        "activation_function": "gelu",  # class
    })

QWEN3_ASR_1_7B = copy.deepcopy(QWEN3_ASR_0_6B)
QWEN3_ASR_1_7B["thinker_config"]["text_config"].update({
    "hidden_size": 2048,        # card, engine
    "intermediate_size": 6144,  # engine
})
QWEN3_ASR_1_7B["thinker_config"]["audio_config"].update({
    "d_model": 1024,                 # engine
    "encoder_attention_heads": 16,   # engine
    "encoder_layers": 24,            # engine
    "encoder_ffn_dim": 4096,         # engine
    "output_dim": 2048,              # engine: the text width
})

# The test configuration: the same family, two layers each side, the real head dimension (128), the real
# vocabulary (the prompt's ids must exist), mel bins, windows and strides; widths as narrow as keep the
# tree's checkpoints small (the token embedding, 151936 rows, is most of them).
SMALL = copy.deepcopy(QWEN3_ASR_0_6B)
SMALL["thinker_config"]["text_config"].update({
    "hidden_size": 8, "num_hidden_layers": 2, "num_attention_heads": 4, "num_key_value_heads": 2,
    "intermediate_size": 32})
SMALL["thinker_config"]["audio_config"].update({
    "d_model": 128, "encoder_attention_heads": 1, "encoder_layers": 2, "encoder_ffn_dim": 256,
    "downsample_hidden_size": 16, "output_dim": 8})


# CI's model whose logits depend on the audio and whose decoder is quantized by the pack road's 8-bit
# form (groups of 64 inputs; a decoder under 128 wide is left unquantized): the text 128 wide with two
# heads, the audio tower's rows as wide. Seeded by fan-in (FAN_IN): with every weight at std 0.02 the
# convolutions shrink the mel's part of a row to about 1e-4 of its positional part, so that the logits
# barely see the audio.
SMALL_WIDE = copy.deepcopy(SMALL)
SMALL_WIDE["thinker_config"]["text_config"].update({
    "hidden_size": 128, "num_attention_heads": 2, "num_key_value_heads": 1, "intermediate_size": 256})
SMALL_WIDE["thinker_config"]["audio_config"].update({"output_dim": 128})
# The configurations seeded by fan-in (checkpoint.seeded).
FAN_IN = {"small-wide"}


def with_layers(config, layers):
    """The configuration with `layers` layers in each tower, every shape kept."""
    fewer = copy.deepcopy(config)
    fewer["thinker_config"]["text_config"]["num_hidden_layers"] = layers
    fewer["thinker_config"]["audio_config"]["encoder_layers"] = layers
    return fewer


def untied(config):
    """The configuration with an output head of its own (tie_word_embeddings false): save_pretrained then
    writes thinker.lm_head.weight, which the official code uses as the head."""
    own = copy.deepcopy(config)
    own["thinker_config"]["text_config"]["tie_word_embeddings"] = False
    return own


CONFIGS = {"0.6B": QWEN3_ASR_0_6B, "1.7B": QWEN3_ASR_1_7B, "small": SMALL, "small-untied": untied(SMALL),
           "small-wide": SMALL_WIDE}
REPOSITORIES = {"0.6B": "Qwen/Qwen3-ASR-0.6B", "1.7B": "Qwen/Qwen3-ASR-1.7B", "small": "Qwen/Qwen3-ASR-0.6B",
                "small-untied": "Qwen/Qwen3-ASR-0.6B", "small-wide": "Qwen/Qwen3-ASR-0.6B"}
