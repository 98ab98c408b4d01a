# Kelvora's Python module: arrays in and out, one operation of each kind, the error paths, and the
# help text the catalogue gives.
import inspect
import logging
import os
import pathlib
import signal
import subprocess
import threading

import numpy as np
import pytest

import kelvora


def fibonacci_sphere(n, radius=1.0, center=(0.0, 0.0, 0.0)):
    """n points spread evenly over a sphere."""
    i = np.arange(n) + 0.5
    polar = np.arccos(1 - 2 * i / n)
    azimuth = np.pi * (1 + 5**0.5) * i
    unit = np.column_stack(
        (np.cos(azimuth) * np.sin(polar), np.sin(azimuth) * np.sin(polar), np.cos(polar))
    )
    return radius * unit + np.asarray(center)


def sphere_mesh(resolution, radius=1.0, center=(0.0, 0.0, 0.0)):
    """A triangulated sphere made by the scene, as a Surface."""
    scene = kelvora.Scene()
    scene.create_sphere(
        radius=radius, center=center, theta_resolution=resolution, phi_resolution=resolution
    )
    return scene.surfaces[0]


def rotation_z(degrees):
    a = np.radians(degrees)
    return np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])


# --- Arrays through a surface and a file -------------------------------------------------------


def test_arrays_round_trip_through_surface_and_file(tmp_path):
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1.5]], dtype=np.float64)
    triangles = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]], dtype=np.int32)
    normals = points - points.mean(axis=0)
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    scalars = np.array([0.25, -1.5, 3.0, 7.125])
    surface = kelvora.Surface(points, triangles, normals, scalars, name="tetra")

    # What goes in comes out, as copies that do not reach back into the surface.
    np.testing.assert_array_equal(surface.points, points)
    np.testing.assert_array_equal(surface.triangles, triangles)
    np.testing.assert_allclose(surface.normals, normals, atol=1e-7)
    np.testing.assert_array_equal(surface.scalars, scalars)
    assert surface.points.dtype == np.float64 and surface.triangles.shape == (4, 3)
    surface.points[0] = 99
    points[1] = 99
    assert surface.points[0, 0] == 0 and surface.points[1, 0] == 1

    path = tmp_path / "tetra.vtk"
    surface.write(path)
    back = kelvora.read(path)
    assert back.name == "tetra"
    np.testing.assert_allclose(back.points, surface.points, rtol=1e-6)
    np.testing.assert_array_equal(back.triangles, triangles)
    np.testing.assert_allclose(back.normals, normals, atol=1e-6)
    np.testing.assert_allclose(back.scalars, scalars, rtol=1e-6)

    stats = back.statistics()
    assert stats["min"] == -1.5 and stats["max"] == 7.125 and stats["count"] == 4
    assert stats["mean"] == pytest.approx(np.mean(scalars))
    assert stats["sdev"] == pytest.approx(np.std(scalars))
    assert stats["rms"] == pytest.approx(np.sqrt(np.mean(scalars**2)))


def test_cloud_has_no_triangles_and_no_optional_arrays():
    cloud = kelvora.Surface(fibonacci_sphere(10))
    assert cloud.triangles.shape == (0, 3)
    assert cloud.normals is None and cloud.scalars is None
    with pytest.raises(ValueError, match="no point scalars"):
        cloud.statistics()


def test_failed_write_keeps_the_old_file(tmp_path):
    path = tmp_path / "kept.stl"
    path.write_bytes(b"old contents")
    cloud = kelvora.Surface(fibonacci_sphere(10), name="cloud")
    with pytest.raises(kelvora.Error, match="Could not write file .*kept.stl: .*triangles"):
        cloud.write(path)
    assert path.read_bytes() == b"old contents"
    with pytest.raises(kelvora.Error, match="Could not read file .*missing.vtk"):
        kelvora.read(tmp_path / "missing.vtk")


# --- One operation of each kind ----------------------------------------------------------------


def test_compare_gives_the_analytic_distance_on_both_sides():
    # The source points lie on the unit sphere; the target is the unit sphere moved along x, so
    # about half the points are inside it and half outside: distance |p - c| - 1.
    center = np.array([0.5, 0.0, 0.0])
    points = fibonacci_sphere(500)
    scene = kelvora.Scene()
    scene.add(kelvora.Surface(points, name="cloud"))
    scene.add(sphere_mesh(120, center=center))
    expected = np.linalg.norm(points - center, axis=1) - 1
    assert (expected < -0.1).any() and (expected > 0.1).any()

    names = scene.compare(0, 1, signed=True)
    assert names == [scene.surfaces[2].name]
    distances = scene.surfaces[2].scalars
    # Inside the target (whose normals point outwards) the distance is negative.
    np.testing.assert_allclose(distances, expected, atol=2e-3)

    scene.compare(0, 1)
    np.testing.assert_allclose(scene.surfaces[3].scalars, np.abs(expected), atol=2e-3)
    stats = scene.surfaces[3].statistics()
    assert stats["max"] == pytest.approx(np.abs(expected).max(), abs=2e-3)


def test_remesh_reaches_the_target_edge_length_on_the_surface():
    scene = kelvora.Scene()
    scene.add(sphere_mesh(40, radius=2.0))
    names = scene.remesh(0, edge_length=0.2)
    assert len(scene) == 2 and names == [scene.surfaces[1].name]
    result = scene.surfaces[1]
    a, b = result.points[result.triangles[:, 0]], result.points[result.triangles[:, 1]]
    assert np.linalg.norm(a - b, axis=1).mean() == pytest.approx(0.2, rel=0.2)
    # On the input's facets, which lie at most about 0.01 (edge length 0.31 squared over twice the
    # radius) inside the sphere and never outside it.
    radii = np.linalg.norm(result.points, axis=1)
    assert radii.min() > 1.985 and radii.max() < 2 + 1e-9
    # Still a closed sphere: V - E + F = 2 gives F = 2 V - 4 for triangles.
    assert len(result.triangles) == 2 * len(result.points) - 4


def test_reconstruction_of_a_sphere_cloud(capfd, caplog):
    scene = kelvora.Scene()
    scene.add(kelvora.Surface(fibonacci_sphere(3000, radius=10.0), name="ball"))
    with caplog.at_level(logging.INFO, logger="kelvora"):
        names = scene.reconstruct(0)
    # The reconstruction's diagnostic lines go to the log, not to the standard output.
    assert capfd.readouterr().out == ""
    assert any(record.name == "kelvora" for record in caplog.records)
    assert names == [s.name for s in scene.surfaces[1:]] and len(names) == 4
    cropped = scene.surfaces[2]
    assert cropped.name == "ball_MRFSurface_Cropped" and len(cropped.triangles) > 100
    radii = np.linalg.norm(cropped.points, axis=1)
    assert np.median(np.abs(radii - 10.0)) < 0.3


def test_icp_recovers_a_known_rotation():
    # An ellipsoid with three different axes has no rotational symmetry near the identity.
    sphere = sphere_mesh(40)
    target_points = sphere.points * np.array([3.0, 2.0, 1.0])
    rotation = rotation_z(10)
    source_points = target_points @ rotation.T
    scene = kelvora.Scene()
    scene.add(kelvora.Surface(source_points, sphere.triangles, name="moved"))
    scene.add(kelvora.Surface(target_points, sphere.triangles, name="fixed"))
    scene.icp(0, 1, apply="source", max_mean_error=1e-6, iterations=200)
    matrix = scene.icp_matrix
    assert matrix.shape == (4, 4)
    np.testing.assert_allclose(matrix[:3, :3], rotation.T, atol=2e-3)
    np.testing.assert_allclose(matrix[:3, 3], 0, atol=2e-3)
    # The surfaces list gives the source where the transform put it.
    np.testing.assert_allclose(scene.surfaces[0].points, target_points, atol=1e-2)


def test_every_operation_is_callable_with_its_defaults():
    required = {
        "cut": dict(origin=(0, 0, 0), normal=(0, 0, 1)),
        "mirror": dict(origin=(0, 0, 0), normal=(1, 0, 0)),
        "normals_from_camera": dict(camera_position=(0, 0, 10)),
    }
    assert {"compare", "remesh", "reconstruct", "icp", "pca_normals"} <= set(kelvora.OPERATIONS)
    for name in kelvora.OPERATIONS:
        if name == "reconstruct":
            continue  # run above
        scene = kelvora.Scene()
        scene.add(sphere_mesh(12))
        scene.add(sphere_mesh(12, radius=1.2))
        try:
            names = getattr(scene, name)(**required.get(name, {}))
        except kelvora.Error:
            continue  # a refusal of the data (no scalars, ...) is a clear message, not a crash
        assert len(scene) >= 2 and all(isinstance(n, str) for n in names), name


# --- Error paths -------------------------------------------------------------------------------

BAD_ARRAYS = [
    (dict(points=np.zeros((4, 2))), ValueError, "points must be an N x 3 array"),
    (dict(points=[[0, 0, 0], [np.nan, 0, 0]]), ValueError, "points row 1 .* not a finite"),
    (dict(points=np.zeros((0, 3))), ValueError, "at least one point"),
    (dict(points=[["a", "b", "c"]]), TypeError, "must hold numbers"),
    (dict(triangles=[[0, 1, 3]]), ValueError, "triangles row 0 refers to point 3, .* only 3"),
    (dict(triangles=[[0, 1, -1]]), ValueError, "refers to point -1"),
    (dict(triangles=[[0.0, 1.0, 2.0]]), TypeError, "integer point indices"),
    (dict(triangles=[[0, 1]]), ValueError, "M x 3"),
    (dict(normals=np.ones((2, 3))), ValueError, "normals has 2 rows, but there are 3 points"),
    (dict(normals=[[0, 0, np.inf]] * 3), ValueError, "normals row 0"),
    (dict(scalars=[1.0, 2.0]), ValueError, "scalars has 2 rows"),
]


@pytest.mark.parametrize("arrays, error, message", BAD_ARRAYS)
def test_bad_arrays_raise_with_the_reason(arrays, error, message):
    arguments = dict(points=np.eye(3), triangles=None, normals=None, scalars=None)
    arguments.update(arrays)
    with pytest.raises(error, match=message):
        kelvora.Surface(**arguments)


BAD_CALLS = [
    (lambda s: s.remesh(0, edge_lenght=1), TypeError, "unexpected keyword argument 'edge_lenght'"),
    (lambda s: s.remesh(0, edge_length=-1), ValueError, "edge_length: Please enter a number of at least 0"),
    (lambda s: s.remesh(0, replace=1), TypeError, "replace must be True or False"),
    (lambda s: s.remesh(0, 1), TypeError, "takes 1 positional"),
    (lambda s: s.smooth(method="cubic"), ValueError, "'laplacian', 'sinc', not 'cubic'"),
    (lambda s: s.smooth(iterations=2.5), TypeError, "iterations must be an integer"),
    (lambda s: s.compare(0, 5), ValueError, "target=5: the scene has 2 surfaces"),
    (lambda s: s.cut(0, origin=(0, 0, 0)), TypeError, "missing required keyword argument: 'normal'"),
    (lambda s: s.cut(0, origin=(0, 0, 0), normal=(0, 0, 0)), ValueError, "normal must not be zero"),
    (lambda s: s.reconstruct(output_folder="/no/such/folder"), ValueError, "does not exist"),
]


@pytest.mark.parametrize("call, error, message", BAD_CALLS)
def test_usage_mistakes_raise_before_any_work(call, error, message):
    scene = kelvora.Scene()
    scene.add(sphere_mesh(8))
    scene.add(kelvora.Surface(fibonacci_sphere(20)))
    with pytest.raises(error, match=message):
        call(scene)
    assert len(scene) == 2


def test_failing_operation_raises_the_programs_message_and_changes_nothing():
    scene = kelvora.Scene()
    scene.add(kelvora.Surface(fibonacci_sphere(50), name="cloud"))
    with pytest.raises(kelvora.Error) as failure:
        scene.calculate_normals(0)
    assert "polygon" in str(failure.value).lower()
    assert len(scene) == 1 and scene.surfaces[0].normals is None


def test_interrupt_during_remesh_leaves_the_scene_unchanged():
    scene = kelvora.Scene()
    scene.add(sphere_mesh(60))
    before = scene.surfaces[0].points
    started = threading.Event()

    def press_ctrl_c_once_started():
        started.wait(60)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=press_ctrl_c_once_started, daemon=True).start()
    # Far too fine to finish soon: the run ends only because it is stopped.
    with pytest.raises(KeyboardInterrupt):
        scene.remesh(0, edge_length=0.002, replace=True, progress=lambda step, f: started.set())
    assert started.is_set() and len(scene) == 1
    np.testing.assert_array_equal(scene.surfaces[0].points, before)

    # An exception of the callback stops the operation the same way, and the next run is not
    # stopped by the old request.
    def give_up(step, fraction):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        scene.remesh(0, edge_length=0.005, progress=give_up)
    assert len(scene) == 1
    assert scene.remesh(0, edge_length=0.2) == [scene.surfaces[1].name]


# --- Help from the catalogue -------------------------------------------------------------------


def test_help_shows_the_command_lines_option_text():
    cli = pathlib.Path(kelvora.__file__).resolve().parent.parent / "bin" / "kelvora-cli"
    cli_help = subprocess.run(
        [str(cli), "remesh", "--help"], capture_output=True, text=True, check=True
    ).stdout
    doc = kelvora.Scene.remesh.__doc__
    flat_doc = " ".join(doc.split())
    for text in (
        "Remeshes a triangle surface isotropically onto itself",
        "Uniform target edge length (default 0; range: at least 0)",
        "0 means the surface's own average edge length (see average-edge-length).",
        "Use scalars as local target edge lengths (default False)",
    ):
        assert text in flat_doc
        assert text.replace("False", "off") in " ".join(cli_help.split())
    # The command line's option names become keyword arguments.
    assert "Ignored with use_scalars=True." in flat_doc and "--use-scalars" not in doc
    parameters = inspect.signature(kelvora.Scene.remesh).parameters
    assert parameters["surface"].default == 0 and parameters["edge_length"].default == 0.0
    assert parameters["replace"].kind == inspect.Parameter.KEYWORD_ONLY
