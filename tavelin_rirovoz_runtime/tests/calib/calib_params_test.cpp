#include "api/calib_params.h"

#include <gtest/gtest.h>

using namespace tavelin_magsensor;

TEST(CalibParams, DefaultRecordIsWhatAChannelHoldsBeforeAnyFile)
{
    const CalibParams p;
    EXPECT_TRUE(p.M_tx.isZero());
    EXPECT_EQ(p.n_exp, Eigen::Vector3d(3, 3, 3));
    EXPECT_TRUE(p.K_rx.isIdentity());
    EXPECT_TRUE(p.K_rx_inv.isIdentity());
    EXPECT_TRUE(p.K_rx_aux.isIdentity());
    EXPECT_TRUE(p.T_pos_rigid.isIdentity());
    EXPECT_EQ(p.t_coil, Eigen::Vector3d::Ones());
    EXPECT_DOUBLE_EQ(p.K_avg, 0.05);
    EXPECT_TRUE(p.imu_R_ic.isZero());
    EXPECT_TRUE(p.Ric_tx.isIdentity());
    EXPECT_FALSE(p.imu_R_ic_valid);
}
